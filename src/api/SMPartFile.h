#pragma once

#include <QString>
#include <QtGlobal>

// One upload part's bytes: the range [offset, offset + length) of the staged copy,
// sent from where it lies (see FileRangeDevice); no copy of it is ever written.
class SMPartFile {
public:
    // Throws StackmereError::uploadInterrupted() when the source is missing, is not a
    // file, or the range does not lie inside it.
    static SMPartFile prepare(const QString &source, qint64 offset, qint64 length);

    const QString &path() const { return m_path; }
    qint64 offset() const { return m_offset; }
    qint64 length() const { return m_length; }

private:
    SMPartFile(QString path, qint64 offset, qint64 length)
        : m_path(std::move(path))
        , m_offset(offset)
        , m_length(length)
    {}

    QString m_path;
    qint64 m_offset = 0;
    qint64 m_length = 0;
};
