// A streamed body split into lines as it arrives (in deliveries of 1 to 64 bytes),
// and each line read by the chat stream and by both readers of the events stream.

#include "FuzzSupport.h"

#include "api/APIClient.h"
#include "api/ChatClient.h"
#include "api/EventStreamReaders.h"
#include "api/SSELineDelegate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    fuzz::Input input(data, size);
    const QByteArray choice(1 + input.byte() % 16, char(0));
    QByteArray sizes = choice;
    for (char &c : sizes)
        c = char(input.byte());
    const QByteArray body = input.rest();

    StreamLimits limits;
    limits.maxLineBytes = 256;
    QStringList lines;
    SSELineDelegate reader([&](const QString &line) { lines.append(line); }, limits);
    bool within = true;
    for (const QByteArray &piece : fuzz::deliveries(body, sizes))
        within = reader.didReceiveData(piece) && within;
    if (within)
        reader.didComplete();

    // The same lines, in the same order, however the body was cut up.
    QStringList whole;
    SSELineDelegate oneDelivery([&](const QString &line) { whole.append(line); }, limits);
    const bool wholeWithin = oneDelivery.didReceiveData(body);
    if (wholeWithin)
        oneDelivery.didComplete();
    FUZZ_CHECK(within == wholeWithin);
    FUZZ_CHECK(lines == whole);

    if (within) {
        // One line per line feed, plus what follows the last one.
        const qsizetype feeds = body.count('\n');
        FUZZ_CHECK(lines.size() == feeds + (body.endsWith('\n') || body.isEmpty() ? 0 : 1));
    } else {
        // A line over the limit stops the reading: nothing after it is passed on.
        FUZZ_CHECK(lines.size() <= body.count('\n'));
    }
    ActivityEventReader activity;
    EventNameReader names;
    for (const QString &line : std::as_const(lines)) {
        FUZZ_CHECK(!line.contains(QLatin1Char('\n')));
        ChatClient::parseChatLine(line);
        activity.handleLine(line);
        names.handleLine(line);
    }
    return 0;
}
