#pragma once

#include "base/TaskHandle.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>

// Splits the bytes of a server-sent-events body into text lines. A line ends at a
// line feed; one carriage return before it is dropped (a carriage return alone is
// not a line break). A line is decoded only once its line feed has arrived, so a
// character split across deliveries decodes whole; invalid UTF-8 becomes U+FFFD.
class SSELineDelegate {
public:
    using Continuation = std::function<void(const QString &line)>;

    // Made only with the receiver of the lines.
    explicit SSELineDelegate(Continuation continuation) : m_continuation(std::move(continuation)) {}

    // Bytes received: passes on every complete line.
    void didReceiveData(const QByteArray &bytes);

    // The body ended: passes on what is left as a last line, if anything.
    void didComplete();

    const QByteArray &buffer() const { return m_buffer; }

private:
    Continuation m_continuation;
    QByteArray m_buffer;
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
// bytes. Throws URLError when the transfer fails (time-out included) and
// CancellationError when `token` is cancelled.
QCoro::Task<> readBodyLines(QNetworkReply *reply, CancelToken token, std::chrono::milliseconds idle,
                            SSELineDelegate::Continuation onLine);
