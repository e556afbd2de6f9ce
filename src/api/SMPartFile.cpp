/*
 * Checks that a requested byte range lies wholly inside an existing regular file before an object
 * describing it can be made.
 */
#include "api/SMPartFile.h"

#include "records/StackmereError.h"

#include <QFileInfo>

SMPartFile SMPartFile::prepare(const QString &source, qint64 offset, qint64 length)
{
    const QFileInfo info(source);
    if (!info.exists() || !info.isFile())
        throw StackmereError::uploadInterrupted();
    const qint64 size = info.size();
    // Comparing with size - offset avoids the overflow that offset + length could hit.
    if (offset < 0 || length <= 0 || offset > size || length > size - offset)
        throw StackmereError::uploadInterrupted();
    return SMPartFile(source, offset, length);
}
