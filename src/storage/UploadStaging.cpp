#include "storage/UploadStaging.h"

#include "base/Paths.h"
#include "base/WorkerPools.h"
#include "records/LocalFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <coroutine>
#include <mutex>

namespace {

const QString kRootFolder = QStringLiteral("kvt-stackmere");
// Marks a staging folder that the uploader made itself; only such folders are
// removed when an upload is forgotten.
const QString kStagingMark = QStringLiteral(".kvt-upload-staging");

// The staging folders this process made: never orphans, whatever the records say.
struct MadeHere {
    std::mutex mutex;
    QSet<QString> folders;
};

MadeHere &madeHere()
{
    static MadeHere made;
    return made;
}

// Awaits the end of work handed to another thread; resumed on the main thread.
struct Handoff {
    bool done = false;
    std::optional<QString> result;
    std::coroutine_handle<> waiter;
};

class HandoffAwaiter {
public:
    explicit HandoffAwaiter(std::shared_ptr<Handoff> state)
        : m_state(std::move(state))
    {}
    bool await_ready() const noexcept { return m_state->done; }
    void await_suspend(std::coroutine_handle<> handle) { m_state->waiter = handle; }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<Handoff> m_state;
};

}  // namespace

QString UploadStaging::root()
{
    return Paths::temporaryFolder() + QLatin1Char('/') + kRootFolder;
}

bool UploadStaging::liesInside(const QString &path, const QString &folder)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    const QString base = QFileInfo(folder).canonicalFilePath();
    if (resolved.isEmpty() || base.isEmpty())
        return false;
    const QStringList inner = resolved.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList outer = base.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return inner.size() > outer.size() && std::equal(outer.cbegin(), outer.cend(), inner.cbegin());
}

bool UploadStaging::makeFolder(const QString &folder)
{
    if (!Paths::makePrivateFolder(folder))
        return false;
    {
        MadeHere &made = madeHere();
        const std::lock_guard lock(made.mutex);
        made.folders.insert(QFileInfo(folder).canonicalFilePath());
    }
    QFile mark(folder + QLatin1Char('/') + kStagingMark);
    return mark.open(QIODevice::WriteOnly);
}

bool UploadStaging::copyWhole(const QString &from, const QString &target, qint64 expectedSize, CopyFailure *failure)
{
    CopyFailure ignored = CopyFailure::none;
    CopyFailure *why = failure ? failure : &ignored;
    *why = CopyFailure::none;
    QFile in;
    if (!openCopySource(in, from, why))
        return false;
    QFile::remove(target);
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        *why = errno == ENOSPC || errno == EDQUOT ? CopyFailure::diskFull : CopyFailure::write;
        return false;
    }
    const std::optional<qint64> copied = copyFileContents(in, out, expectedSize, WriteBack::asItGoes, nullptr, why);
    if (copied != expectedSize) {
        // Shorter than the file was when it was picked: it changed meanwhile.
        if (copied)
            *why = CopyFailure::read;
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        *why = CopyFailure::write;
        return false;
    }
    return true;
}

QCoro::Task<std::optional<QString>> UploadStaging::copyIn(QString from, QString folder, QString name, qint64 size,
                                                          std::shared_ptr<CopyFailure> failure)
{
    if (!makeFolder(folder))
        co_return std::nullopt;
    const QString target = folder + QLatin1Char('/') + name;
    auto state = std::make_shared<Handoff>();
    // On an I/O thread: a large file (or a slow one) must not stall the window while
    // it is copied.
    WorkerPools::start(
        WorkerPools::io(),
        [state, from, target, size, failure] {
            std::optional<QString> result;
            if (copyWhole(from, target, size, failure.get()))
                result = target;
            if (!QCoreApplication::instance())
                return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [state, result] {
                    state->result = result;
                    state->done = true;
                    if (auto waiter = std::exchange(state->waiter, {}))
                        waiter.resume();
                },
                Qt::QueuedConnection);
        },
        QThread::HighPriority);
    co_await HandoffAwaiter(state);
    co_return state->result;
}

std::optional<QString> UploadStaging::resolveSource(const QString &sourceCopyPath)
{
    // Only a staged copy is ever read: a record that names a file elsewhere (or a
    // link inside the folder that leads out of it) names nothing we may upload.
    const QString staging = root();
    if (!sourceCopyPath.isEmpty() && QFileInfo(sourceCopyPath).isFile()) {
        if (liesInside(sourceCopyPath, staging))
            return sourceCopyPath;
        return std::nullopt;
    }
    // The temporary folder may have moved since the record was written: look for the
    // same place under today's "kvt-stackmere".
    const QStringList components = sourceCopyPath.split(QLatin1Char('/'));
    const qsizetype root = components.lastIndexOf(kRootFolder);
    if (root < 0 || root == components.size() - 1)
        return std::nullopt;
    const QStringList rest = components.mid(root + 1);
    // Re-rooted paths stay inside the folder.
    if (rest.contains(QStringLiteral("..")))
        return std::nullopt;
    const QString candidate = staging + QLatin1Char('/') + rest.join(QLatin1Char('/'));
    if (QFileInfo(candidate).isFile() && liesInside(candidate, staging))
        return candidate;
    return std::nullopt;
}

void UploadStaging::removeFolderOf(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    // Only a folder we made, and only inside our own staging folder.
    if (QFileInfo(folder + QLatin1Char('/') + kStagingMark).isFile() && liesInside(folder, root())) {
        // Off the main thread: giving back a large copy's disk space takes the kernel
        // a while (a tenth of a second for 256 MiB), and the window would stall.
        WorkerPools::start(WorkerPools::io(), [folder] { QDir(folder).removeRecursively(); });
    }
}

void UploadStaging::removeFolder(const QString &folder)
{
    removeFolderOf(folder + QLatin1Char('/') + kStagingMark);
}

void UploadStaging::removeOrphans(const QString &accountId, QSet<QString> kept)
{
    {
        MadeHere &made = madeHere();
        const std::lock_guard lock(made.mutex);
        kept.unite(made.folders);
    }
    // <staging>/<account>/<customer and Tovrin>/<upload>/
    const QDir account(root() + QLatin1Char('/') + sha256Hex(accountId));
    for (const QFileInfo &scope : account.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        for (const QFileInfo &folder :
             QDir(scope.filePath()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
            const QString path = folder.canonicalFilePath();
            if (!path.isEmpty() && !kept.contains(path))
                removeFolder(path);
        }
    }
}
