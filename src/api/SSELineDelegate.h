#pragma once

#include "base/TaskHandle.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>

// Limits of the stream readers, in one place so that tests may lower them.
struct StreamLimits {
    // The longest line of a chat or events stream, in bytes before its line feed (a
    // carriage return before it counts). A line that never ends would otherwise
    // grow in memory without bound.
    qsizetype maxLineBytes = 8 * 1024 * 1024;
};

// Splits the bytes of a server-sent-events body into text lines. A line ends at a
// line feed; one carriage return before it is dropped (a carriage return alone is
// not a line break). A line is decoded only once its line feed has arrived, so a
// character split across deliveries decodes whole; invalid UTF-8 becomes U+FFFD.
class SSELineDelegate {
public:
    using Continuation = std::function<void(const QString &line)>;

    // Made only with the receiver of the lines (and the limits, when not the usual ones).
    explicit SSELineDelegate(Continuation continuation, StreamLimits limits = {})
        : m_continuation(std::move(continuation))
        , m_limits(limits)
    {}

    // Bytes received: passes on every complete line. Returns false once a line is
    // longer than the limit; the lines before it have been passed on, and nothing
    // more is from then on.
    bool didReceiveData(const QByteArray &bytes);

    // The body ended: passes on what is left as a last line, if anything.
    void didComplete();

    bool exceededLimit() const { return m_exceeded; }
    const QByteArray &buffer() const { return m_buffer; }

private:
    Continuation m_continuation;
    StreamLimits m_limits;
    QByteArray m_buffer;
    bool m_exceeded = false;
};

// The spaces that the stream readers trim around names and payloads: the tab and
// every Unicode space separator; line breaks are not among them.
QString trimStreamSpaces(const QString &text);

// Lets go of a stream's reply when reading ends, however it ends.
struct ReplyRelease {
    QPointer<QNetworkReply> reply;
    ~ReplyRelease();
};

// Reads a streamed body line by line until it ends, waiting at most `idle` for
// bytes. Throws URLError when the transfer fails (time-out included) or a line is
// longer than `limits` allow (badServerResponse), and CancellationError when
// `token` is cancelled.
QCoro::Task<> readBodyLines(QNetworkReply *reply, CancelToken token, std::chrono::milliseconds idle,
                            StreamLimits limits, SSELineDelegate::Continuation onLine);
