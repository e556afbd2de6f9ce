/*
 * Brings stored files and their PDF previews to local disk, and loads a scope's configuration.
 * Both downloads build a query with fileRefQueryItems and a local path with downloadDestination,
 * then hand them to downloadToFile, which streams the body through readBody into a QSaveFile.
 * Order matters there: nothing is opened on disk until the status and the final address have
 * passed. fetchStorageConfig takes the JSON route through sendStorage instead.
 */
#include "api/StorageClient.h"

#include "api/SMTransferProgress.h"
#include "base/NetworkWait.h"
#include "records/LocalFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QPointer>
#include <QSaveFile>

#include <memory>

namespace {

const QString kCouldNotSave = QStringLiteral("Couldn't save the downloaded file. Free up some space and try again.");
constexpr qint64 kErrorBodyLimit = 4096;

// Deletion waits for the event loop, since the coroutine may be resumed from inside one of the
// reply's own signals, where a direct delete would pull the object away under its caller.
struct DeleteLater {
    void operator()(QNetworkReply *reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

// Hands the body to `sink` as it arrives, until it ends or `sink` returns false.
// Throws URLError when the transfer fails and CancellationError when cancelled.
QCoro::Task<void> readBody(QNetworkReply *reply, CancelToken token, std::chrono::milliseconds idle,
                           std::function<bool(const QByteArray &)> sink)
{
    // The reply can be destroyed while this coroutine is suspended; the guard then turns null,
    // whereas the raw pointer would dangle.
    QPointer<QNetworkReply> guard(reply);
    for (;;) {
        // Reading comes before the finished check, so bytes that arrived together with the end of
        // the transfer still reach the sink.
        if (reply->bytesAvailable() > 0 && !sink(reply->readAll()))
            co_return;
        if (reply->isFinished()) {
            if (reply->bytesAvailable() > 0)
                continue;
            break;
        }
        co_await awaitReadable(reply, token, idle);
        if (!guard)
            throw URLError(URLError::Code::networkConnectionLost);
    }
    // Network-layer failures (codes below 200): the body was cut off or never came.
    const auto error = reply->error();
    // Qt maps HTTP refusals to codes from 200 up (a 404 is ContentNotFoundError, 203). Those pass
    // here, so that an error body can be read and the caller can judge the status.
    if (error != QNetworkReply::NoError && int(error) < 200)
        throw URLError::fromReply(error, replyTimedOut(reply));
}

}  // namespace

// The file's own customer and role win over the caller's, so a file shared from elsewhere is asked
// for where it lives. An empty file_id or etag is treated like an absent one and left out.
StorageClient::StorageQuery StorageClient::fileRefQueryItems(const StackmereFile &file, const QString &customerId,
                                                             const QString &roleId)
{
    const auto ref = file.ref();
    if (!ref)
        throw StackmereError::invalid(
            QStringLiteral("This file has no exact reference and can't be opened. Refresh your files."));
    StorageQuery query;
    query.append({QStringLiteral("customer_id"), ref->customerId.isEmpty() ? customerId : ref->customerId});
    query.append({QStringLiteral("role_id"), ref->roleId.isEmpty() ? roleId : ref->roleId});
    query.append({QStringLiteral("bucket"), ref->bucket});
    query.append({QStringLiteral("key"), ref->key});
    if (ref->fileId && !ref->fileId->isEmpty())
        query.append({QStringLiteral("file_id"), *ref->fileId});
    if (ref->etag && !ref->etag->isEmpty())
        query.append({QStringLiteral("etag"), *ref->etag});
    return query;
}

QString StorageClient::downloadDestination(const StackmereFile &file, const StackmereScope &scope, const QString &name)
{
    // Without a file id, bucket and key together identify the file: bucket "b" and key "x/y.pdf"
    // give "b|x/y.pdf".
    const QString item = file.fileId
                             ? *file.fileId
                             : file.bucket.value_or(QString()) + QLatin1Char('|') + file.s3Key.value_or(QString());
    // The etag is preferred, then the revision, else the version stays empty. The prefix keeps
    // revision 7 ("rev:7") apart from an etag that reads "7".
    QString version;
    if (file.etag && !file.etag->isEmpty())
        version = *file.etag;
    else if (file.revision)
        version = QStringLiteral("rev:") + QString::number(*file.revision);
    StackmereScope target;
    target.accountId = scope.accountId;
    target.customerId = file.customerId && !file.customerId->isEmpty() ? *file.customerId : scope.customerId;
    // A role that is present but empty is kept as it is; only an absent one falls back to the
    // scope. The customer above falls back in both cases.
    target.roleId = file.roleId ? *file.roleId : scope.roleId;
    return QDir(cacheDirectory(target, item, version)).filePath(sanitizeFilename(name));
}

QCoro::Task<APITransport::Answer> StorageClient::downloadToFile(APITransport::Request request, QString destination,
                                                                std::function<void(double)> onFraction,
                                                                CancelToken token)
{
    const SMTransferProgress delegate(std::move(onFraction), {});
    // The address and the time-out are read out here because the request is moved into open()
    // below.
    const QUrl asked = request.url();
    const auto idle = request.timeout;
    request.exactFraming = true;
    QNetworkReply *opened = nullptr;
    try {
        opened = co_await m_transport.open(m_transport.smSession(), std::move(request), token);
    } catch (...) {
        throw StackmereError::from(std::current_exception());
    }
    // Nothing below touches the client: it may be gone once the answer is in.
    ReplyPtr reply(opened);
    APITransport::Answer answer;
    answer.status = httpStatusOf(opened);
    answer.headers = opened->rawHeaderPairs();
    answer.url = opened->url();

    // Status 0 means that no HTTP answer came, so there is neither a body nor a status to judge.
    if (answer.status == 0) {
        opened->abort();
        throw StackmereError::transport(QString());
    }

    if (answer.status < 200 || answer.status > 299) {
        // Only the start of an error body is kept, for its message and the expiry rule.
        QByteArray head;
        try {
            co_await readBody(opened, token, idle, [&head](const QByteArray &chunk) {
                // With 4000 bytes held and 1000 arriving, only 96 are added; the sink then returns
                // false and reading stops at 4096.
                head.append(chunk.left(kErrorBodyLimit - head.size()));
                return head.size() < kErrorBodyLimit;
            });
        } catch (...) {
            throw StackmereError::from(std::current_exception());
        }
        // Reading may have stopped at the limit with the body still arriving; the rest is not
        // wanted.
        if (!opened->isFinished())
            opened->abort();
        noticeSessionExpiry(answer.status, head);
        throw StackmereError(answer.status, head);
    }

    // A redirect that led away from the path asked for (to a sign-in page, say) means
    // the session is gone, whatever the status says.
    if (asked.isValid() && answer.url.isValid() && answer.url.path() != asked.path()) {
        opened->abort();
        Notices::shared().postUnauthorized();
        throw StackmereError::unauthorized();
    }

    // The body streams into a temporary file beside the destination; it replaces the
    // destination only when complete, and is removed on every other way out.
    QSaveFile out(destination);
    // Opened only now, so a refused or redirected answer never touches the disk.
    if (!out.open(QIODevice::WriteOnly)) {
        opened->abort();
        throw StackmereError::transport(kCouldNotSave);
    }
    // Progress counts the bytes written against the announced length (none: no progress;
    // the network layer's own count would claim completion at the end).
    const QVariant announced = opened->header(QNetworkRequest::ContentLengthHeader);
    // With -1, didWriteData reports nothing, which is how a missing length ends up as no progress.
    const qint64 expected = announced.isValid() ? announced.toLongLong() : -1;
    qint64 written = 0;
    bool writeFailed = false;
    try {
        // Capturing by reference works because readBody is awaited right here, which keeps these
        // locals alive until it ends.
        co_await readBody(opened, token, idle, [&](const QByteArray &chunk) {
            // A short write, as on a full disk, ends readBody without an exception; the flag tells
            // that apart from a complete body.
            if (out.write(chunk) != chunk.size()) {
                writeFailed = true;
                return false;
            }
            written += chunk.size();
            delegate.didWriteData(written, expected);
            return true;
        });
    } catch (...) {
        throw StackmereError::from(std::current_exception());
    }
    if (writeFailed) {
        opened->abort();
        throw StackmereError::transport(kCouldNotSave);
    }
    // readBody lets codes from 200 up pass, so the reply's error is checked once more before the
    // file may replace the old one.
    if (opened->error() != QNetworkReply::NoError)
        throw StackmereError::from(URLError::fromReply(opened->error(), replyTimedOut(opened)));
    // Until this succeeds the destination is untouched; on the earlier exits the QSaveFile
    // destructor discards the temporary file.
    if (!out.commit())
        throw StackmereError::transport(kCouldNotSave);
    co_return answer;
}

// The query is built first, so a file without an exact reference fails before any request is sent.
QCoro::Task<QString> StorageClient::downloadFile(StackmereFile file, StackmereScope scope,
                                                 std::function<void(double)> onFraction, CancelToken token)
{
    StorageQuery query = fileRefQueryItems(file, scope.customerId, scope.roleId);
    query.append({QStringLiteral("format"), QStringLiteral("proxy")});
    const QUrl url = storageURL(QStringLiteral("/api/stackmere/download"), query);
    const QString destination = downloadDestination(file, scope, lastPathComponent(file.filename));
    co_await downloadToFile(storageRequest(url, "GET"), destination, std::move(onFraction), token);
    co_return destination;
}

QCoro::Task<QString> StorageClient::downloadPDFPreview(StackmereFile file, StackmereScope scope, CancelToken token)
{
    // The type is judged by the stored key, and by the displayed name only when there is no key;
    // "Report.DOCX" gives "docx".
    const QString keyed = lastPathComponent(file.s3Key.value_or(file.filename));
    const qsizetype dot = keyed.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : keyed.mid(dot + 1).toLower();
    if (!officeExtensions().contains(extension))
        throw StackmereError::invalid(QStringLiteral("Only Word and PowerPoint files can be previewed as PDF."));

    const QUrl url = storageURL(QStringLiteral("/api/stackmere/convert-pdf"),
                                fileRefQueryItems(file, scope.customerId, scope.roleId));
    const QString shown = lastPathComponent(file.filename);
    // Only the last extension is cut: "Plan.v2.docx" becomes "Plan.v2.pdf". A name like ".docx"
    // leaves no stem and becomes "preview.pdf".
    const qsizetype stemEnd = shown.lastIndexOf(QLatin1Char('.'));
    QString stem = stemEnd < 0 ? shown : shown.left(stemEnd);
    if (stem.isEmpty())
        stem = QStringLiteral("preview");
    const QString destination = downloadDestination(file, scope, stem + QStringLiteral(".pdf"));
    co_await downloadToFile(storageRequest(url, "GET"), destination, {}, token);
    co_return destination;
}

QCoro::Task<StackmereConfig> StorageClient::fetchStorageConfig(StackmereScope scope, CancelToken token)
{
    QUrl url;
    // The role decides the endpoint: with one, the personal configuration is fetched; without, the
    // customer's, and no role_id is sent.
    if (!scope.roleId.isEmpty())
        url = storageURL(QStringLiteral("/api/stackmere/personal/config"),
                         {{QStringLiteral("customer_id"), scope.customerId}, {QStringLiteral("role_id"), scope.roleId}});
    else
        url = storageURL(QStringLiteral("/api/stackmere/config"), {{QStringLiteral("customer_id"), scope.customerId}});
    // Thousands of files take longer to read than a frame lasts.
    StackmereConfig config = co_await sendStorage<StackmereConfig>(storageRequest(url, "GET"), token,
                                                                   APITransport::Decode::away);
    // Audit-trail records are the server's bookkeeping, not the user's files.
    QList<StackmereFile> files;
    // The added slash lets a key that starts with "audit_trail/" match too, while
    // "my_audit_trail/x" does not. A file without a key is kept.
    for (const StackmereFile &file : config.files.value_or(QList<StackmereFile>()))
        if (!(QLatin1Char('/') + file.s3Key.value_or(QString())).contains(QLatin1String("/audit_trail/")))
            files.append(file);
    // Set even when the server sent no list, so callers get an empty list rather than an absent
    // one.
    config.files = files;
    co_return config;
}
