#pragma once

#include <QString>
#include <QtGlobal>

// The local file whose whole content is one upload part's bytes: the source itself
// when the part covers all of it, else a hidden copy of the range beside the source
// (".<name>.p<offset>"), removed when this goes away. The source is never removed.
class SMPartFile {
public:
    // Throws StackmereError::uploadInterrupted() when the source is missing, the
    // range does not lie inside it, or the copy can't be made.
    static SMPartFile prepare(const QString &source, qint64 offset, qint64 length);

    // The name of the copy of the part at `offset`.
    static QString copyPath(const QString &source, qint64 offset);

    // Copies [offset, offset + length) of `source` into a new file at `target`, at most
    // 1 MiB per read. False, with nothing left at `target`, when the source ends early
    // or a file step fails.
    static bool copyRange(const QString &source, const QString &target, qint64 offset, qint64 length);

    SMPartFile(SMPartFile &&other) noexcept;
    SMPartFile &operator=(SMPartFile &&other) noexcept;
    SMPartFile(const SMPartFile &) = delete;
    SMPartFile &operator=(const SMPartFile &) = delete;
    ~SMPartFile();

    const QString &path() const { return m_path; }
    bool isCopy() const { return m_isCopy; }

private:
    SMPartFile(QString path, bool isCopy) : m_path(std::move(path)), m_isCopy(isCopy) {}

    QString m_path;
    bool m_isCopy = false;
};
