// An answer's bytes through the framed reply's parser, cut into deliveries of 1 to
// 64 bytes: the status line, headers, and a body framed by its length, by chunks or
// by the end of the connection.

#include "FuzzSupport.h"

#include "api/FramedHttpReply.h"

namespace {

bool sameFraming(const FramedHttpReply::Framing &a, const FramedHttpReply::Framing &b)
{
    return a.status == b.status && a.headers == b.headers && a.redirect == b.redirect && a.body == b.body
           && a.finished == b.finished && a.error == b.error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    fuzz::Input input(data, size);
    const fuzz::HttpAnswer read = fuzz::httpAnswer(input);
    const QByteArray &method = read.method;
    const bool closed = read.closed;
    const QByteArray &sizes = read.sizes;
    const QByteArray &answer = read.bytes;

    const FramedHttpReply::Framing framing = FramedHttpReply::frame(method, fuzz::deliveries(answer, sizes), closed);
    // However the bytes arrive, the answer reads the same.
    FUZZ_CHECK(sameFraming(framing, FramedHttpReply::frame(method, {answer}, closed)));

    // Without a status there are no headers; the body never holds more than came.
    if (framing.status == 0)
        FUZZ_CHECK(framing.headers.isEmpty() && framing.body.isEmpty());
    else
        FUZZ_CHECK(framing.status >= 200 && framing.status <= 999);
    FUZZ_CHECK(framing.body.size() <= answer.size());
    FUZZ_CHECK(framing.headers.size() <= 100);
    QByteArray contentLength;
    bool coded = false;
    for (const auto &[name, value] : framing.headers) {
        FUZZ_CHECK(!name.isEmpty() && !value.isEmpty());
        FUZZ_CHECK(!name.contains('\n') && !name.contains('\r') && !name.contains(':'));
        FUZZ_CHECK(!value.contains('\r'));
        if (name.compare("Set-Cookie", Qt::CaseInsensitive) != 0)
            FUZZ_CHECK(!value.contains('\n'));
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            contentLength = value;
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
            coded = true;
    }
    // A complete answer framed by its length delivers exactly that length.
    const bool bodiless = method == "HEAD" || framing.status == 204 || framing.status == 304;
    if (framing.finished && framing.error == QNetworkReply::NoError && !contentLength.isEmpty() && !coded) {
        bool ok = false;
        const qint64 length = contentLength.split(',').first().trimmed().toLongLong(&ok);
        FUZZ_CHECK(ok);
        FUZZ_CHECK(framing.body.size() == (bodiless ? 0 : length));
    }
    // An answer that ended well but was cut short by the connection is impossible:
    // an unclosed connection with a body still to come is not finished.
    if (!closed && framing.finished && framing.error == QNetworkReply::NoError)
        FUZZ_CHECK(framing.status != 0);
    if (bodiless)
        FUZZ_CHECK(framing.body.isEmpty());
    return 0;
}
