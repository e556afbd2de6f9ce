#include "api/SSELineDelegate.h"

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
