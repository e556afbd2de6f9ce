#include "api/SMPartFile.h"

#include "records/StackmereError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {
constexpr qint64 kCopyChunk = 1'048'576;
}

SMPartFile SMPartFile::prepare(const QString &source, qint64 offset, qint64 length)
{
    const QFileInfo info(source);
    if (!info.exists() || !info.isFile())
        throw StackmereError::uploadInterrupted();
    const qint64 size = info.size();
    if (offset < 0 || length <= 0 || offset > size || length > size - offset)
        throw StackmereError::uploadInterrupted();
    if (offset == 0 && length == size)
        return SMPartFile(source, false);
    const QString target = copyPath(source, offset);
    if (!copyRange(source, target, offset, length))
        throw StackmereError::uploadInterrupted();
    return SMPartFile(target, true);
}

QString SMPartFile::copyPath(const QString &source, qint64 offset)
{
    const QFileInfo info(source);
    return QDir(info.absolutePath())
        .filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".p") + QString::number(offset));
}

bool SMPartFile::copyRange(const QString &source, const QString &target, qint64 offset, qint64 length)
{
    // A copy left by an earlier run that was killed mid-upload is rewritten.
    QFile::remove(target);
    QFile out(target);
    // NewOnly: never write through whatever may have reappeared at that name.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    QFile in(source);
    bool ok = in.open(QIODevice::ReadOnly) && in.seek(offset);
    qint64 missing = length;
    while (ok && missing > 0) {
        const QByteArray chunk = in.read(std::min(missing, kCopyChunk));
        if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
            ok = false;
            break;
        }
        missing -= chunk.size();
    }
    ok = ok && out.flush();
    in.close();
    out.close();
    if (!ok)
        QFile::remove(target);
    return ok;
}

SMPartFile::SMPartFile(SMPartFile &&other) noexcept
    : m_path(std::move(other.m_path)), m_isCopy(std::exchange(other.m_isCopy, false))
{
}

SMPartFile &SMPartFile::operator=(SMPartFile &&other) noexcept
{
    if (this != &other) {
        if (m_isCopy)
            QFile::remove(m_path);
        m_path = std::move(other.m_path);
        m_isCopy = std::exchange(other.m_isCopy, false);
    }
    return *this;
}

SMPartFile::~SMPartFile()
{
    if (m_isCopy)
        QFile::remove(m_path);
}
