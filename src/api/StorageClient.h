#pragma once

#include "api/APITransport.h"
#include "records/SMExternalLink.h"
#include "records/SMPartURLs.h"
#include "records/SMQuota.h"
#include "records/SMShareResult.h"
#include "records/SMSharing.h"
#include "records/SMUploadReceipt.h"
#include "records/StackmereConfig.h"
#include "records/StackmereError.h"
#include "records/StackmereFile.h"
#include "records/StackmereScope.h"

// File storage: its own transport rules (strict query encoding, StackmereError, the
// session-expiry rule), downloads, multipart uploads, sharing, links and quota.
class StorageClient {
public:
    explicit StorageClient(APITransport &transport)
        : m_transport(transport)
    {}

    // File-storage requests ("/api/stackmere/…", downloads, part uploads) go out on
    // smSession and fail with StackmereError. Query items are (name, value) pairs.
    using StorageQuery = QList<QPair<QString, QString>>;

    // An answer record with the HTTP status (200 to 299) it came with.
    template<typename T>
    struct WithStatus {
        using Value = T;
        T value;
        int status = 0;
    };

    // The 67 characters that stay unencoded in a file-storage query: RFC 3986's
    // unreserved characters and "/".
    static const QByteArray &storageQueryAllowed();
    // Query names that identify a user; a pasted file link never passes them on.
    static const QStringList &identityQueryKeys();
    // Extensions (lower case) that the server converts to a PDF preview.
    static const QStringList &officeExtensions();

    // The base address with `path` in place of its own path and the query items,
    // in order, percent-encoded strictly (no "?" when there are none).
    // Throws StackmereError::invalid().
    QUrl storageURL(const QString &path, const StorageQuery &query = {}) const;

    // A file-storage request: 60-second time-out, no local cache, the console
    // headers and the token; a compact JSON body, or "Content-Length" "0" for a
    // bodiless POST. Throws StackmereError::invalid().
    APITransport::Request storageRequest(const QUrl &url, const QByteArray &method,
                                         const std::optional<QJsonObject> &body = std::nullopt) const;

    // Sends a file-storage request and decodes a 2xx answer as T; with
    // T = WithStatus<R> the status comes back too. Every answer runs the
    // session-expiry rule first. Throws StackmereError. A long answer (a file list)
    // is read on a pool thread with Decode::away (not with WithStatus).
    template<typename T>
    QCoro::Task<T> sendStorage(APITransport::Request request, CancelToken token = {},
                               APITransport::Decode decode = APITransport::Decode::here);

    // Posts "kvtUnauthorized" for 401, and for 403 whose JSON "error", lower-cased,
    // is "unauthorized" or "authentication required.". Never fails.
    static void noticeSessionExpiry(int status, const QByteArray &body);

    // Local files are paths in the per-scope cache folders. `onFraction` gets the
    // fraction downloaded (0 to 1), on the main thread; no length announced, no calls.

    // Downloads a stored file into its cache folder; returns the local path.
    QCoro::Task<QString> downloadFile(StackmereFile file, StackmereScope scope,
                                      std::function<void(double)> onFraction = {}, CancelToken token = {});
    // The server's PDF conversion of a Word or PowerPoint file, beside its download.
    QCoro::Task<QString> downloadPDFPreview(StackmereFile file, StackmereScope scope, CancelToken token = {});
    // The scope's configuration and files (audit-trail files left out).
    QCoro::Task<StackmereConfig> fetchStorageConfig(StackmereScope scope, CancelToken token = {});

    // The shared download step: streams the body into a temporary file and moves it
    // to `destination` (whatever was there is replaced). Returns the answer without
    // its body. Nothing is left behind on failure.
    QCoro::Task<APITransport::Answer> downloadToFile(APITransport::Request request, QString destination,
                                                     std::function<void(double)> onFraction = {},
                                                     CancelToken token = {});
    // Where a stored file (or its preview) named `name` lands for `scope`.
    static QString downloadDestination(const StackmereFile &file, const StackmereScope &scope, const QString &name);
    // customer_id, role_id, bucket, key, then file_id and etag when present.
    // Throws StackmereError::invalid when the file has no exact reference.
    static StorageQuery fileRefQueryItems(const StackmereFile &file, const QString &customerId, const QString &roleId);

    // The text of a part refused as too large (HTTP 413): no try of that size can pass.
    static inline const QString partSizeRefusedMessage = QStringLiteral(
        "The server refused the size of this upload\u2019s parts, so the upload can\u2019t go on. "
        "Ask your administrator to allow larger uploads.");
    // The one retried request of the client: a part PUT to its presigned address.
    // Tests shorten the waits.
    struct PartUploadRetry {
        int maxRetries = 3;                           // so at most 4 tries
        std::chrono::milliseconds firstWait{400};     // doubled after each retry
        std::chrono::milliseconds maxExtraWait{300};  // uniform random extra per wait
    };
    PartUploadRetry &partUploadRetry() { return m_partUploadRetry; }

    // Throws StackmereError::invalid with the reason when `name` can't be a stored file's name.
    static void validateFilename(const QString &name);

    // Presigned addresses for 1 to 100 distinct part numbers (each at least 1),
    // sent in the given order.
    QCoro::Task<SMPartURLs> fetchPartURLs(QString customerId, QString roleId, QString uploadId, QList<qint64> parts,
                                          CancelToken token = {});

    // PUTs bytes [offset, offset + length) of the local file `source` to `url`, with
    // no credentials of ours; retried on transfer failures and unexpected statuses.
    // `onBytesSent` gets the bytes of the current try sent so far.
    QCoro::Task<void> uploadPart(QUrl url, QString source, qint64 offset, qint64 length,
                                 std::function<void(qint64)> onBytesSent = {}, CancelToken token = {});

    QCoro::Task<WithStatus<SMUploadReceipt>> completeUpload(QString customerId, QString roleId, QString uploadId,
                                                            CancelToken token = {});
    QCoro::Task<WithStatus<SMUploadReceipt>> fetchUploadStatus(QString customerId, QString roleId, QString uploadId,
                                                               CancelToken token = {});
    QCoro::Task<WithStatus<SMUploadReceipt>> abortUpload(QString customerId, QString roleId, QString uploadId,
                                                         CancelToken token = {});
    // {"customer_id", "role_id", "upload_id"} of the three calls above.
    static QJsonObject uploadBody(const QString &customerId, const QString &roleId, const QString &uploadId);

    // The answer to deleting a file; an absent "success" counts as success.
    struct DeleteResult {
        std::optional<bool> success;
        static DeleteResult fromJson(const QJsonObject &o);
    };

    // Each checks its arguments first and sends nothing when they don't hold. The
    // file's own customer and Tovrin are sent when not empty, else the scope's.
    QCoro::Task<void> deleteFile(StackmereFile file, StackmereScope scope, CancelToken token = {});
    QCoro::Task<SMSharing> fetchSharing(StackmereFile file, StackmereScope scope, CancelToken token = {});
    // `permission` is "viewer", "editor" or "revoked".
    QCoro::Task<SMShareResult> setSharing(StackmereFile file, StackmereScope scope, QString recipientUserId,
                                          QString permission, qint64 expectedRevision, CancelToken token = {});
    QCoro::Task<SMExternalLink> createExternalLink(StackmereFile file, StackmereScope scope, CancelToken token = {});
    QCoro::Task<SMQuota> fetchQuota(QString customerId, QString roleId, CancelToken token = {});

    // A link to the service's stored-file download path: relative to the service,
    // or https on one of its own hosts (no user, port 443 or none).
    bool isFileLink(const QUrl &url) const;
    // The file name that a file link's "key" names ("+" read as a blank).
    static std::optional<QString> fileLinkKey(const QUrl &url);
    // The first item named exactly `name`, when its value is not empty.
    static std::optional<QString> queryValue(const QString &name, const StorageQuery &items);
    // Downloads what a file link points to into the scope's cache; returns the local
    // path. User-identifying items of the link are not passed on. An earlier copy is
    // replaced in one step once the new one is complete, and kept on any failure.
    QCoro::Task<QString> downloadFileLink(QUrl link, StackmereScope scope, CancelToken token = {});

private:
    PartUploadRetry m_partUploadRetry;

private:
    APITransport &m_transport;
};

template<typename T>
QCoro::Task<T> StorageClient::sendStorage(APITransport::Request request, CancelToken token, APITransport::Decode decode)
{
    APITransport::Answer answer;
    try {
        answer = co_await m_transport.transfer(m_transport.smSession(), std::move(request), token);
    } catch (...) {
        throw StackmereError::from(std::current_exception());
    }
    // Static from here on: the client may be gone once the answer is in.
    noticeSessionExpiry(answer.status, answer.body);
    if (answer.status < 200 || answer.status > 299)
        throw StackmereError(answer.status, answer.body);
    if constexpr (!requires { typename T::Value; }) {
        if (decode == APITransport::Decode::away) {
            std::optional<T> record;
            try {
                // A named awaiter: this compiler mishandles a braced temporary awaited in place.
                DecodeAway<T> away(std::move(answer.body));
                record.emplace(co_await away);
            } catch (const JsonDecodeError &e) {
                throw StackmereError::decoding(e.description());
            }
            // Cancelled while it was read: as if during the transfer.
            if (token.isCancelled())
                throw StackmereError::cancelled();
            co_return std::move(*record);
        }
    }
    try {
        if constexpr (requires { typename T::Value; })
            co_return T{json::decode<typename T::Value>(answer.body), answer.status};
        else
            co_return json::decode<T>(answer.body);
    } catch (const JsonDecodeError &e) {
        throw StackmereError::decoding(e.description());
    }
}
