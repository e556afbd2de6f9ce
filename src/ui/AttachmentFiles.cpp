/*
 * Counts leases per canonical path in one static table. keep() adds a count owned by a shared
 * State, so copies of a Lease add none. When the last copy goes, the State takes its count back
 * and, at zero, deletes the file.
 */
#include "ui/AttachmentFiles.h"

#include "base/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace {

QHash<QString, int> &counts()
{
    static QHash<QString, int> table;
    return table;
}

QString canonical(const QString &path)
{
    // Links and different spellings lead to one table key; a missing file resolves to an empty
    // string, hence the fallback.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : resolved;
}

}  // namespace

struct AttachmentFiles::Lease::State {
    QString path;
    ~State()
    {
        int &count = counts()[path];
        if (--count <= 0) {
            counts().remove(path);
            QFile::remove(path);
        }
    }
};

const QString &AttachmentFiles::Lease::path() const
{
    static const QString none;
    return m_state ? m_state->path : none;
}

AttachmentFiles::Lease AttachmentFiles::keep(const QString &path)
{
    Lease lease;
    const QString file = canonical(path);
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    ++counts()[file];
    lease.m_state = std::make_shared<Lease::State>();
    lease.m_state->path = file;
    return lease;
}

int AttachmentFiles::holders(const QString &path)
{
    return counts().value(canonical(path));
}

bool AttachmentFiles::isPrivate(const QString &path)
{
    const QString folder = canonical(Paths::temporaryFolder());
    const QString file = canonical(path);
    // The added slash keeps a sibling such as /tmp/ab from matching the folder /tmp/a.
    return !folder.isEmpty() && file.startsWith(folder + QLatin1Char('/'));
}
