#include "api/SSELineDelegate.h"

#include "base/NetworkWait.h"
#include "base/URLError.h"

namespace {
bool isStreamSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}
}  // namespace

bool SSELineDelegate::didReceiveData(const QByteArray &bytes)
{
    if (m_exceeded)
        return false;
    m_buffer.append(bytes);
    // What the buffer held before these bytes has no line feed (every line before it
    // was passed on), so the search starts at the new bytes: a long line arriving in
    // many deliveries is scanned once, not once per delivery.
    qsizetype from = m_buffer.size() - bytes.size();
    qsizetype start = 0;
    bool tooLong = false;
    for (;;) {
        const qsizetype lf = m_buffer.indexOf('\n', from);
        if (lf < 0) {
            // What is left is one unfinished line.
            tooLong = m_buffer.size() - start > m_limits.maxLineBytes;
            break;
        }
        if (lf - start > m_limits.maxLineBytes) {
            tooLong = true;
            break;
        }
        QString line = QString::fromUtf8(m_buffer.constData() + start, lf - start);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        start = from = lf + 1;
        m_continuation(line);
    }
    if (tooLong) {
        m_exceeded = true;
        m_buffer.clear();
        return false;
    }
    if (start > 0)
        m_buffer.remove(0, start);
    return true;
}

void SSELineDelegate::didComplete()
{
    if (m_buffer.isEmpty())
        return;
    const QString last = QString::fromUtf8(m_buffer);
    m_buffer.clear();
    m_continuation(last);
}

QString trimStreamSpaces(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isStreamSpace(text.at(begin)))
        ++begin;
    while (end > begin && isStreamSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

ReplyRelease::~ReplyRelease()
{
    if (reply) {
        // A reply that already carries an error (a refused status) is let go as it is.
        if (!reply->isFinished() && reply->error() == QNetworkReply::NoError)
            reply->abort();
        reply->deleteLater();
    }
}

QCoro::Task<> readBodyLines(QNetworkReply *reply, CancelToken token, std::chrono::milliseconds idle,
                            StreamLimits limits, SSELineDelegate::Continuation onLine)
{
    const QPointer<QNetworkReply> guard(reply);
    SSELineDelegate lines(std::move(onLine), limits);
    for (;;) {
        if (reply->isOpen() && !lines.didReceiveData(reply->readAll()))
            throw URLError(URLError::Code::badServerResponse);
        if (reply->isFinished())
            break;
        co_await awaitReadable(reply, token, idle);
        if (!guard)
            throw URLError(URLError::Code::networkConnectionLost);
    }
    lines.didComplete();
    if (reply->error() != QNetworkReply::NoError)
        throw URLError::fromReply(reply->error(), replyTimedOut(reply));
}
