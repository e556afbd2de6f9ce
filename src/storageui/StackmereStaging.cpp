/*
 * Builds staging paths and carries a picked photo through them. transferRepresentation copies the
 * received image into a fresh folder from photoStagingURL, movePickedFile later renames that copy
 * into an upload place, and removePickedFile deletes the folder left behind. That last step relies
 * on photoStagingRoot, which the making and the deleting side share, to tell these folders from
 * the user's own.
 */
#include "storageui/StackmereStaging.h"

#include "base/Paths.h"
#include "base/UuidText.h"
#include "records/LocalFiles.h"
#include "storage/StackmereUploader.h"
#include "ui/OffThread.h"
#include "files/StackmereFileHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString photoStagingRoot()
{
    return StackmereUploader::stagingRoot() + QStringLiteral("/staging");
}

}  // namespace

QString uploadStagingURL(const StackmereScope &scope, const QString &name)
{
    const QString folder = cacheDirectory(scope, QStringLiteral("upload:") + newUuidText(), QStringLiteral("source"));
    StackmereUploader::makeStagingFolder(folder);
    return QDir(folder).filePath(sanitizeFilename(name));
}

std::optional<QString> photoStagingURL(const QString &name)
{
    const QString folder = photoStagingRoot() + QLatin1Char('/') + newUuidText();
    if (!Paths::makePrivateFolder(folder))
        return std::nullopt;
    return QDir(folder).filePath(sanitizeFilename(name));
}

QString movePickedFile(const QString &picked, const QString &staged)
{
    // isFile follows links, so isSymLink is asked as well to catch a dangling one. The target is
    // cleared first because QFile::rename refuses to overwrite.
    const QFileInfo there(staged);
    if (there.isSymLink() || there.isFile())
        QFile::remove(staged);
    if (!QFile::rename(picked, staged))
        return picked;
    // The photo's own folder goes, but only one of ours.
    removePickedFile(picked);
    return staged;
}

void removePickedFile(const QString &picked)
{
    const QString folder = QFileInfo(picked).absolutePath();
    // The second test spares the root itself, whose removal would take other photos' copies too.
    if (StackmereUploader::liesInside(folder, photoStagingRoot()) && QFileInfo(folder) != QFileInfo(photoStagingRoot()))
        QDir(folder).removeRecursively();
}

QCoro::Task<std::optional<PickedMediaFile>> PickedMediaFile::transferRepresentation(QString received)
{
    const QString name = lastPathComponent(QDir::fromNativeSeparators(received));
    const std::optional<QString> place = photoStagingURL(name);
    if (!place)
        co_return std::nullopt;
    const QString target = *place;
    // The strings are captured by value because the copy runs on another thread.
    std::function<bool()> copy = [received, target] { return copySecurityScopedReplacing(received, target); };
    const bool copied = co_await offMainThread<bool>(std::move(copy));
    if (!copied)
        co_return std::nullopt;
    co_return PickedMediaFile{target, name};
}
