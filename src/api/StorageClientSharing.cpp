/*
 * Sends the storage requests that delete a file, read or change its sharing, create an external
 * link and read the quota. Each method checks what it needs first and throws before any request
 * goes out; then it builds a query or JSON body and lets sendStorage turn the answer into the
 * result type. Requests about a file take customer and role from the file first and from the scope
 * second. Nothing is kept between calls.
 */
#include "api/StorageClient.h"

namespace {

const QString kCannotShare = QStringLiteral("Only your own private files can be shared with teammates.");

// Treats a missing and an empty text alike. Code below dereferences an optional only after this
// has returned true for it.
bool presentAndNotEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

// The file's own customer and Tovrin when it names them, else the scope's (sent as
// they are, even when empty).
QString customerOf(const StackmereFile &file, const StackmereScope &scope)
{
    return presentAndNotEmpty(file.customerId) ? *file.customerId : scope.customerId;
}

QString roleOf(const StackmereFile &file, const StackmereScope &scope)
{
    return presentAndNotEmpty(file.roleId) ? *file.roleId : scope.roleId;
}

}  // namespace

StorageClient::DeleteResult StorageClient::DeleteResult::fromJson(const QJsonObject &o)
{
    DeleteResult result;
    result.success = json::optFlag(o, QStringLiteral("success"));
    return result;
}

// Needs an explicit permission, a file id and a known revision; an unset canDelete counts as no.
// The parameters are taken by value, here and in the other coroutines, because they must outlive
// the caller's expressions while the request is under way.
QCoro::Task<void> StorageClient::deleteFile(StackmereFile file, StackmereScope scope, CancelToken token)
{
    if (!file.canDelete.value_or(false) || !presentAndNotEmpty(file.fileId) || !file.revision)
        throw StackmereError::invalid(QStringLiteral("This file can't be deleted from here."));
    QJsonObject body;
    body.insert(QStringLiteral("customer_id"), customerOf(file, scope));
    body.insert(QStringLiteral("role_id"), roleOf(file, scope));
    body.insert(QStringLiteral("file_id"), *file.fileId);
    // The revision the caller's copy of the file carries, so the request refers to that state of
    // the file and not simply to the latest one.
    body.insert(QStringLiteral("expected_revision"), *file.revision);
    const QUrl url = storageURL(QStringLiteral("/api/stackmere/personal/delete"));
    const DeleteResult result = co_await sendStorage<DeleteResult>(storageRequest(url, "POST", body), token);
    // Compared with false rather than negated, so that an unset flag is not taken for a refusal.
    if (result.success == false)
        throw StackmereError::conflict();
}

// The file id is the one thing checked here, since the request can name the file by nothing else.
QCoro::Task<SMSharing> StorageClient::fetchSharing(StackmereFile file, StackmereScope scope, CancelToken token)
{
    if (!presentAndNotEmpty(file.fileId))
        throw StackmereError::invalid(kCannotShare);
    const QUrl url = storageURL(QStringLiteral("/api/stackmere/personal/sharing"),
                                {{QStringLiteral("customer_id"), customerOf(file, scope)},
                                 {QStringLiteral("role_id"), roleOf(file, scope)},
                                 {QStringLiteral("file_id"), *file.fileId}});
    co_return co_await sendStorage<SMSharing>(storageRequest(url, "GET"), token);
}

// Sets the permission of one teammate per call; revoking goes the same way, as the value
// "revoked". The expected revision is the caller's argument and is not read from the file.
QCoro::Task<SMShareResult> StorageClient::setSharing(StackmereFile file, StackmereScope scope, QString recipientUserId,
                                                     QString permission, qint64 expectedRevision, CancelToken token)
{
    if (!presentAndNotEmpty(file.fileId))
        throw StackmereError::invalid(kCannotShare);
    // These are the exact values sent, and the match is case-sensitive: "Viewer" or "edit" is
    // refused before a request is made.
    static const QStringList permissions{QStringLiteral("viewer"), QStringLiteral("editor"), QStringLiteral("revoked")};
    if (!permissions.contains(permission))
        throw StackmereError::invalid(QStringLiteral("Choose View, Edit or Revoke."));
    if (recipientUserId.isEmpty())
        throw StackmereError::invalid(QStringLiteral("Choose a teammate."));
    QJsonObject body;
    body.insert(QStringLiteral("customer_id"), customerOf(file, scope));
    body.insert(QStringLiteral("role_id"), roleOf(file, scope));
    body.insert(QStringLiteral("file_id"), *file.fileId);
    body.insert(QStringLiteral("recipient_user_id"), recipientUserId);
    body.insert(QStringLiteral("permission"), permission);
    body.insert(QStringLiteral("expected_revision"), expectedRevision);
    const QUrl url = storageURL(QStringLiteral("/api/stackmere/personal/sharing"));
    co_return co_await sendStorage<SMShareResult>(storageRequest(url, "POST", body), token);
}

// Chooses between two endpoints: a private file is named by its id, a legacy one by bucket and
// key. Both need canExternalLink to be set and true, and a file that fits neither case is
// forbidden.
QCoro::Task<SMExternalLink> StorageClient::createExternalLink(StackmereFile file, StackmereScope scope,
                                                              CancelToken token)
{
    const bool mayLink = file.canExternalLink.value_or(false);
    QUrl url;
    QJsonObject body;
    // A private file without an id is not refused at once but goes on to the legacy test.
    if (file.isPrivate() && mayLink && presentAndNotEmpty(file.fileId)) {
        url = storageURL(QStringLiteral("/api/stackmere/personal/link"));
        body.insert(QStringLiteral("customer_id"), customerOf(file, scope));
        body.insert(QStringLiteral("role_id"), roleOf(file, scope));
        body.insert(QStringLiteral("file_id"), *file.fileId);
    } else if (file.isLegacy() && mayLink && presentAndNotEmpty(file.bucket) && presentAndNotEmpty(file.s3Key)) {
        // This request carries neither role nor file id, unlike the private one.
        url = storageURL(QStringLiteral("/api/stackmere/share"));
        body.insert(QStringLiteral("customer_id"), customerOf(file, scope));
        body.insert(QStringLiteral("bucket"), *file.bucket);
        body.insert(QStringLiteral("key"), *file.s3Key);
    } else {
        throw StackmereError::forbidden(QStringLiteral("You can't create an external link for this file."));
    }
    // Both cases share this send, so each branch must have filled in the address and the body.
    co_return co_await sendStorage<SMExternalLink>(storageRequest(url, "POST", body), token);
}

// An empty role is refused before the request, whereas the customer is sent as given, even when
// empty.
QCoro::Task<SMQuota> StorageClient::fetchQuota(QString customerId, QString roleId, CancelToken token)
{
    if (roleId.isEmpty())
        throw StackmereError::roleRequired();
    const QUrl url = storageURL(QStringLiteral("/api/stackmere/quota"),
                                {{QStringLiteral("customer_id"), customerId}, {QStringLiteral("role_id"), roleId}});
    co_return co_await sendStorage<SMQuota>(storageRequest(url, "GET"), token);
}
