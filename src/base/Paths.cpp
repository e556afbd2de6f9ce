/*
 * Finds the application's cache and data folders and creates them, where missing, with rights for
 * the owner alone.
 */
#include "base/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace Paths {

// Calls itself for missing parents, so that each folder it creates gets the owner's rights, not
// just the last one. An existing folder counts as success and keeps its rights.
bool makePrivateFolder(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !QFileInfo(parent).isDir() && !makePrivateFolder(parent))
        return false;
    // mkdir also fails when something else made the folder since the check above, which is still
    // success.
    if (!QDir().mkdir(clean, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return QFileInfo(clean).isDir();
    return true;
}

QString temporaryFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.cache/Kestrova");
    const QString folder = base + QStringLiteral("/tmp");
    makePrivateFolder(folder);
    // An existing folder may have been made by someone else with wider rights.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

QString applicationSupportFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // An empty result tells the caller that there is no usable folder.
    if (base.isEmpty() || !makePrivateFolder(base))
        return {};
    return base;
}

}  // namespace Paths
