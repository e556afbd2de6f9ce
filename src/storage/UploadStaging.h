#pragma once

#include "base/FileCopy.h"
#include "records/SMUploadRecord.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

// The uploader's private copies of the files it sends. Each upload's copy sits in a
// folder of its own inside the temporary folder's "kvt-stackmere"; a folder the
// uploader made is marked, and only marked folders are ever removed. The folders
// made by this process are remembered for its whole life: never orphans, whatever
// the records say.
namespace UploadStaging {

// Our own staging folder: the temporary folder's "kvt-stackmere".
QString root();
// True when `path`, with links resolved, lies inside `folder`, compared by path
// components (never by text prefix).
bool liesInside(const QString &path, const QString &folder);
// Makes `folder` a staging folder of ours (marked, so that discard may remove it).
bool makeFolder(const QString &folder);
// Copies `from` to `target` whole, flushed to disk; false, with nothing at `target`,
// when a read or write fails or `from` no longer has `expectedSize` bytes
// (`failure` says which).
bool copyWhole(const QString &from, const QString &target, qint64 expectedSize, CopyFailure *failure = nullptr);
// Copies `from` into a fresh staging folder off the main thread; the copy's path,
// or none when it failed or the file changed size while it was read.
QCoro::Task<std::optional<QString>> copyIn(QString from, QString folder, QString name, qint64 size,
                                           std::shared_ptr<CopyFailure> failure);
// The staged copy a record names, where it is now (re-rooted under the current
// temporary folder when the folder moved); none when it is gone.
std::optional<QString> resolveSource(const QString &sourceCopyPath);
// Removes the folder of a staged copy when the uploader made it.
void removeFolderOf(const QString &path);
// Removes `folder` itself when the uploader made it.
void removeFolder(const QString &folder);
// Removes the account's staged copies whose folders are not in `kept` (canonical
// paths) and were not made by this process (a drop still being copied has no job yet).
void removeOrphans(const QString &accountId, QSet<QString> kept);

}  // namespace UploadStaging
