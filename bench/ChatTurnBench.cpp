// Streams a 1 MB answer in 10,000 chunks from the fake console, as fast as the
// loopback allows, into a chat model (with an empty transcript and with 3,000
// earlier messages) and into the bare stream reader, and prints the time per chunk
// of each. Targets: the model takes at most twice the reader's time, and the long
// transcript at most 1.2 times the empty one's.
#include "api/APIClient.h"
#include "chat/ChatStore.h"
#include "storage/StackmereStore.h"
#include "storage/StackmereUploader.h"
#include "support/Async.h"
#include "support/FakeConsole.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kChunks = 10'000;
constexpr int kChunkLength = 100;  // characters: 1,000,000 in all
constexpr int kEarlierMessages = 3'000;
constexpr int kRounds = 7;

QByteArray line(const QJsonObject &object)
{
    return "data: " + QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n\n";
}

// The whole answer, one chunk per written piece, as a server streams it.
QList<QByteArray> answerLines()
{
    QList<QByteArray> lines;
    lines.append(line({{"run", QJsonObject{{"id", "run-bench"}}}}));
    for (int i = 0; i < kChunks; ++i) {
        QString text = QStringLiteral("%1 ").arg(i, 6, 10, QLatin1Char('0'));
        while (text.size() < kChunkLength)
            text += QStringLiteral("lorem ipsum dolor sit amet, consectetur adipiscing elit ");
        text.truncate(kChunkLength);
        lines.append(line({{"chunk", text}}));
    }
    lines.append(line({{"history_saved", true}}));
    lines.append(line({{"done", true}}));
    return lines;
}

QList<ChatMessage> earlierMessages(int count)
{
    QList<ChatMessage> messages;
    messages.reserve(count);
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-30);
    for (int i = 0; i < count; ++i) {
        ChatMessage m;
        m.id = QStringLiteral("earlier-%1").arg(i);
        m.author = i % 2 ? ChatMessage::Author::assistant : ChatMessage::Author::user;
        m.text = QStringLiteral("Earlier message %1: ").arg(i) + QString(200, QLatin1Char('x'));
        m.ts = start.addSecs(i * 60);
        messages.append(m);
    }
    return messages;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Bench {
    FakeConsole fake;
    APIClient client{fake.url(), QSet<QString>{FakeConsole::localHost}};
    StackmereUploader uploader{&client};
    StackmereStore files{&uploader, &client};
    ChatStore store{ChatServices{&files, &client, nullptr, {}, nullptr}};
    const QList<QByteArray> lines = answerLines();

    Bench()
    {
        client.setToken(QStringLiteral("bench"));
        client.timeouts().chat = std::chrono::minutes(5);
        fake.on("POST", "/api/chat").stream([this](FakeStream &stream) {
            for (const QByteArray &piece : lines)
                stream.write(piece);
            stream.finish();
        });
    }

    // Milliseconds from the request to the end of the answer, read without a model.
    double streamAlone()
    {
        QElapsedTimer timer;
        timer.start();
        int chunks = 0;
        auto read = [](AsyncStream<ChatEvent> events, int *count) -> QCoro::Task<> {
            while (const std::optional<ChatEvent> event = co_await events.next()) {
                if (event->kind == ChatEvent::Kind::chunk)
                    ++*count;
                if (event->kind == ChatEvent::Kind::done)
                    break;
            }
        };
        runSync(read(client.streamChat(QStringLiteral("Go"), QStringLiteral("Go"), QStringLiteral("r1"), {}, {},
                                       QStringLiteral("s"), QStringLiteral("c"), QStringLiteral("t")),
                     &chunks),
                std::chrono::minutes(5));
        const double elapsed = double(timer.nsecsElapsed()) / 1e6;
        if (chunks != kChunks)
            std::fprintf(stderr, "stream alone read %d chunks\n", chunks);
        return elapsed;
    }

    // Milliseconds from the send to the end of the turn, the answer shown in full.
    double intoModel(int earlier)
    {
        Role tovrin;
        tovrin.roleId = QStringLiteral("r1");
        tovrin.name = QStringLiteral("Bench");
        const std::shared_ptr<ChatViewModel> model = store.startNewChat(tovrin);
        model->setMessages(earlierMessages(earlier));
        model->setInput(QStringLiteral("Go"));

        QElapsedTimer timer;
        timer.start();
        model->send();
        waitUntil([&] { return !model->isStreaming() && !model->hasRunningTurn(); }, std::chrono::minutes(5));
        const double elapsed = double(timer.nsecsElapsed()) / 1e6;
        const qsizetype length = model->messages().last().text.size();
        if (length != qsizetype(kChunks) * kChunkLength)
            std::fprintf(stderr, "the model's answer has %lld characters\n", static_cast<long long>(length));
        return elapsed;
    }
};

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Bench bench;

    // One warm-up of each, then alternating rounds.
    bench.streamAlone();
    bench.intoModel(0);
    std::vector<double> alone, empty, long_;
    for (int round = 0; round < kRounds; ++round) {
        alone.push_back(bench.streamAlone());
        empty.push_back(bench.intoModel(0));
        long_.push_back(bench.intoModel(kEarlierMessages));
    }
    const double perChunk = 1000.0 / kChunks;  // milliseconds to microseconds per chunk
    const double streamUs = median(alone) * perChunk;
    const double emptyUs = median(empty) * perChunk;
    const double longUs = median(long_) * perChunk;
    const double emptyRatio = emptyUs / streamUs;
    const double longRatio = longUs / streamUs;
    const double growth = longUs / emptyUs;

    std::printf("chat turn: %d characters in %d chunks, median of %d rounds\n", kChunks * kChunkLength, kChunks,
                kRounds);
    std::printf("  stream reader alone               %7.2f us/chunk\n", streamUs);
    std::printf("  model, empty transcript           %7.2f us/chunk  %5.2f x reader  (target <= 2)\n", emptyUs,
                emptyRatio);
    std::printf("  model, %d earlier messages      %7.2f us/chunk  %5.2f x reader  (target <= 2)\n",
                kEarlierMessages, longUs, longRatio);
    std::printf("  %d messages / empty transcript  %7.2f                            (target <= 1.2)\n",
                kEarlierMessages, growth);
    const bool met = emptyRatio <= 2 && longRatio <= 2 && growth <= 1.2;
    std::printf("targets %s\n", met ? "met" : "MISSED");
    return met ? 0 : 1;
}
