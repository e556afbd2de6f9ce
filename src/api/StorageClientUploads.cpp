/*
 * Carries out the steps of an upload in parts: checking the filename, getting addresses for the
 * parts, sending each part, then completing, querying or aborting the upload. The caller supplies
 * the upload id, which ties the calls together, and must have a part's address from fetchPartURLs
 * before uploadPart can send it. Control calls go through sendStorage with a common body; a part
 * goes straight to its own address through the transport, with its own retries.
 */
#include "api/StorageClient.h"

#include "api/ApiLog.h"

#include "api/FileRangeDevice.h"

#include "api/SMPartFile.h"
#include "api/SMTransferProgress.h"
#include "base/CurrentException.h"
#include "base/NetworkWait.h"

#include <QJsonArray>
#include <QPointer>
#include <QRandomGenerator>
#include <QSet>

// Throws at the first rule broken, in the order below, and returns quietly for a usable name. An
// empty name gets the message about spaces.
void StorageClient::validateFilename(const QString &name)
{
    if (name.isEmpty() || name.trimmed() != name)
        throw StackmereError::invalid(QStringLiteral("The filename can't start or end with spaces."));
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        throw StackmereError::invalid(QStringLiteral("The filename can't contain slashes."));
    // Counted in UTF-8 bytes, not characters: 100 two-byte letters make 200 and pass, 101 make 202
    // and are refused.
    if (name.toUtf8().size() > 200)
        throw StackmereError::invalid(QStringLiteral("The filename is too long (200 bytes max)."));
    // Refuses the ASCII control characters, tab and newline among them, and DEL.
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            throw StackmereError::invalid(QStringLiteral("The filename contains unsupported characters."));
}

// The three fields that identify an upload in each control call; fetchPartURLs adds its part
// numbers to them.
QJsonObject StorageClient::uploadBody(const QString &customerId, const QString &roleId, const QString &uploadId)
{
    QJsonObject body;
    body.insert(QStringLiteral("customer_id"), customerId);
    body.insert(QStringLiteral("role_id"), roleId);
    body.insert(QStringLiteral("upload_id"), uploadId);
    return body;
}

// Refuses the whole list if one number is wrong, and sends nothing. A caller with 250 parts needs
// three calls, of 100, 100 and 50.
QCoro::Task<SMPartURLs> StorageClient::fetchPartURLs(QString customerId, QString roleId, QString uploadId,
                                                     QList<qint64> parts, CancelToken token)
{
    // A set drops repeats, so a smaller size reveals them: 1, 2, 2 gives two distinct values
    // against three given.
    const QSet<qint64> distinct(parts.cbegin(), parts.cend());
    const bool allPositive = std::all_of(parts.cbegin(), parts.cend(), [](qint64 n) { return n >= 1; });
    if (parts.isEmpty() || parts.size() > 100 || distinct.size() != parts.size() || !allPositive)
        throw StackmereError::invalid(QStringLiteral("Part numbers must be 1\u2026100 distinct values per request."));
    QJsonArray numbers;
    for (const qint64 n : parts)
        numbers.append(n);
    QJsonObject body = uploadBody(customerId, roleId, uploadId);
    body.insert(QStringLiteral("parts"), numbers);
    const QUrl url = storageURL(QStringLiteral("/api/stackmere/personal/upload/part-urls"));
    co_return co_await sendStorage<SMPartURLs>(storageRequest(url, "POST", body), token);
}

// Call it once the parts have been sent. The receipt comes back in the same wrapper as from the
// status and abort calls, so a caller can handle all three alike.
QCoro::Task<StorageClient::WithStatus<SMUploadReceipt>> StorageClient::completeUpload(QString customerId,
                                                                                      QString roleId, QString uploadId,
                                                                                      CancelToken token)
{
    const QUrl url = storageURL(QStringLiteral("/api/stackmere/personal/upload/complete"));
    co_return co_await sendStorage<WithStatus<SMUploadReceipt>>(storageRequest(url, "POST",
                                                                               uploadBody(customerId, roleId, uploadId)),
                                                                token);
}

// A POST although it only asks, because the identifying fields travel in the JSON body.
QCoro::Task<StorageClient::WithStatus<SMUploadReceipt>> StorageClient::fetchUploadStatus(QString customerId,
                                                                                         QString roleId,
                                                                                         QString uploadId,
                                                                                         CancelToken token)
{
    const QUrl url = storageURL(QStringLiteral("/api/stackmere/personal/upload/status"));
    co_return co_await sendStorage<WithStatus<SMUploadReceipt>>(storageRequest(url, "POST",
                                                                               uploadBody(customerId, roleId, uploadId)),
                                                                token);
}

QCoro::Task<StorageClient::WithStatus<SMUploadReceipt>> StorageClient::abortUpload(QString customerId, QString roleId,
                                                                                   QString uploadId, CancelToken token)
{
    const QUrl url = storageURL(QStringLiteral("/api/stackmere/personal/upload/abort"));
    co_return co_await sendStorage<WithStatus<SMUploadReceipt>>(storageRequest(url, "POST",
                                                                               uploadBody(customerId, roleId, uploadId)),
                                                                token);
}

// Returns normally only when a try was answered with a 2xx status. Refusals that a repeat cannot
// cure are thrown at once; other failures are tried again up to maxRetries times, so a value of 3
// allows four sends in all.
QCoro::Task<void> StorageClient::uploadPart(QUrl url, QString source, qint64 offset, qint64 length,
                                            std::function<void(qint64)> onBytesSent, CancelToken token)
{
    // Checked once for all tries; every try reads the range in place, so the part's
    // bytes are never written anywhere else.
    const SMPartFile part = SMPartFile::prepare(source, offset, length);
    const SMTransferProgress delegate({}, std::move(onBytesSent));
    // Settings are read once; each later try first makes sure the client still exists.
    const QPointer<APITransport> self(&m_transport);
    const auto timeout = m_transport.timeouts().request;
    const PartUploadRetry policy = m_partUploadRetry;

    // The presigned address carries its own authorisation: no header of ours goes with it.
    APITransport::Request request;
    request.request = QNetworkRequest(url);
    request.request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.method = "PUT";
    request.bodyFile = part.path();
    // The request names the whole source file; offset and length narrow it to this part, so offset
    // 10 with length 5 means bytes 10 to 14.
    request.request.setAttribute(kBodyRangeOffset, part.offset());
    request.request.setAttribute(kBodyRangeLength, part.length());
    request.timeout = timeout;
    // Sent on a connection of its own, written in large pieces: through the network
    // access manager (which hands the body to its network thread piece by piece) a
    // part reached about a third of what curl sends to the same server.
    request.exactFraming = true;

    // Has no end condition of its own: it is left by the return on success or by a throw.
    for (int retries = 0;; ++retries) {
        const bool mayRetry = retries < policy.maxRetries;
        // The client may be destroyed during a transfer or a wait. The pointer is then null, so
        // the loop must use its local copies and not read members directly.
        if (!self)
            throw StackmereError::cancelled();
        // Holds a failure worth another try; each path that reaches the code after the try block
        // has set it.
        std::optional<StackmereError> failure;
        try {
            const APITransport::Answer answer = co_await self->transfer(self->smSession(), request, token,
                                                                        delegate.progress());
            if (answer.status >= 200 && answer.status <= 299)
                co_return;
            // Throws from inside the try block on purpose: the first handler passes a
            // StackmereError on unchanged, which skips the retry.
            if (answer.status == 400 || answer.status == 404)
                throw StackmereError::invalid(QStringLiteral("The upload is no longer accepting this part."));
            // Another try would use the same address, so the caller has to get a new one from
            // fetchPartURLs.
            if (answer.status == 403)
                throw StackmereError::forbidden(QStringLiteral("The upload link expired."));
            // A body limit (a proxy's, the store's) refuses every try of this size alike.
            if (answer.status == 413)
                throw StackmereError::tooLarge(partSizeRefusedMessage);
            // No expiry notice here: the object store's refusals say nothing of our session.
            failure = StackmereError(answer.status, answer.body);
        } catch (const StackmereError &) {
            // Also ends the call for a StackmereError thrown by the transfer itself, not just for
            // the refusals above.
            throw;
        } catch (...) {
            qCDebug(lcApi) << "A part upload try failed:" << describeCurrentException();
            failure = StackmereError::from(std::current_exception());
            // A cancellation must not be retried, whatever number of tries is left.
            if (failure->kind() == StackmereError::Kind::cancelled)
                throw *failure;
        }
        if (!mayRetry)
            throw *failure;
        // The random extra keeps parts that failed together from all returning at the same moment.
        // The upper bound of bounded() is exclusive, hence the 1 added. The fixed share doubles
        // each time: a first wait of 500 ms is followed by 1000 and 2000.
        const auto extra = std::chrono::milliseconds(
            QRandomGenerator::global()->bounded(qint64(policy.maxExtraWait.count()) + 1));
        // A cancelled wait ends the call with the cancellation itself.
        co_await sleepFor(policy.firstWait * (1LL << retries) + extra, token);
    }
}
