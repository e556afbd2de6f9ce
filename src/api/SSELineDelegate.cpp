#include "api/SSELineDelegate.h"

#include "base/NetworkWait.h"
#include "base/URLError.h"

namespace {
bool isStreamSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}
}  // namespace

void SSELineDelegate::didReceiveData(const QByteArray &bytes)
{
    m_buffer.append(bytes);
    qsizetype start = 0;
    for (;;) {
        const qsizetype lf = m_buffer.indexOf('\n', start);
        if (lf < 0)
            break;
        QString line = QString::fromUtf8(m_buffer.constData() + start, lf - start);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        start = lf + 1;
        m_continuation(line);
    }
    if (start > 0)
        m_buffer.remove(0, start);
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
                            SSELineDelegate::Continuation onLine)
{
    const QPointer<QNetworkReply> guard(reply);
    SSELineDelegate lines(std::move(onLine));
    for (;;) {
        if (reply->isOpen())
            lines.didReceiveData(reply->readAll());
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
