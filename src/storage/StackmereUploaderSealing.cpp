// The last stretch of an upload: sealing it, polling its status until the server
// has published or refused the file, and applying each receipt to the job.
#include "storage/StackmereUploader.h"

#include "api/APIClient.h"
#include "base/CurrentException.h"
#include "storage/StorageLog.h"
#include "api/StorageClient.h"

#include <algorithm>

namespace {

using Kind = StackmereError::Kind;

const QString kStillVerifying = QStringLiteral("Still verifying. We'll keep checking when you come back.");
const QString kForeignReceipt = QStringLiteral("The upload receipt did not match the stored upload.");

bool isOneOf(const StackmereError &error, std::initializer_list<Kind> kinds)
{
    return std::find(kinds.begin(), kinds.end(), error.kind()) != kinds.end();
}

}  // namespace

// Ends in one of three ways: finalize() settles the job, verify() takes over the polling, or the
// job fails with the refusal. The arguments are taken by value because the coroutine still needs
// them after each co_await, when the caller's own may be gone.
QCoro::Task<QString> StackmereUploader::seal(QString id, SMUploadRecord record, CancelToken token)
{
    m_inFlightBytes.remove(id);
    updateJob(id, [](Job &job) {
        job.state = JobState::verifying;
        job.progress = 1;
        job.error.reset();
    });
    // Recorded before the request goes out, so the stored upload already reads as sealing while
    // the answer is awaited.
    record.state = QStringLiteral("sealing");
    upsertRecord(record);

    std::optional<SMUploadReceipt> answer;
    std::optional<StackmereError> failure;
    try {
        answer = (co_await m_api->storage().completeUpload(record.scope.customerId, record.scope.roleId,
                                                           record.uploadId, token))
                     .value;
    } catch (...) {
        // Not logged: the server's view decides below, and the job shows the outcome.
        failure = StackmereError::from(std::current_exception());
    }
    // Checked before anything else is touched: a cancelled run leaves the job and the record as
    // they are.
    if (token.isCancelled() || (failure && failure->kind() == Kind::cancelled))
        co_return id;
    // A true result from finalize() means the receipt settled the job; false means the server is
    // still working, so polling follows.
    if (answer) {
        if (finalize(id, *answer, record))
            co_return id;
        co_return co_await verify(id, record, token);
    }
    // None of these failures tells whether the server took the request, so the job shows the error
    // and verify() finds out.
    if (isOneOf(*failure, {Kind::unavailable, Kind::transport, Kind::rateLimited})) {
        updateJob(id, [&](Job &job) { job.error = failure; });
        co_return co_await verify(id, record, token);
    }
    // Any other refusal: the server's own view of the upload decides.
    std::optional<SMUploadReceipt> status;
    try {
        status = (co_await m_api->storage().fetchUploadStatus(record.scope.customerId, record.scope.roleId,
                                                              record.uploadId, token))
                     .value;
    } catch (...) {
        // The status stays empty, and the first refusal, still held in `failure`, is what the job
        // ends with.
        qCDebug(lcStorage) << "Upload status not read:" << describeCurrentException();
    }
    if (token.isCancelled())
        co_return id;
    if (status && finalize(id, *status, record))
        co_return id;
    // After an expired session the record stays, so that the upload can go on
    // once the user has signed in again.
    if (failure->kind() != Kind::unauthorized)
        m_records.remove(record);
    failJob(id, *failure);
    co_return id;
}

// Polls until finalize() settles the job, a lasting failure ends it, the token is cancelled or the
// deadline passes. The returned id is the same in each case; the outcome is in the job. Without a
// record, the id itself serves as the server's upload id.
QCoro::Task<QString> StackmereUploader::verify(QString id, std::optional<SMUploadRecord> record, CancelToken token)
{
    std::optional<StackmereScope> scope;
    // The job's own scope comes before the record's. With neither, there is no customer or role to
    // ask the server about.
    if (const Job *job = findJob(id))
        scope = job->scope;
    else if (record)
        scope = record->scope;
    if (!scope)
        co_return id;
    const QString uploadId = record ? record->uploadId : id;
    const QList<std::chrono::milliseconds> pauses = m_timing.statusPauses;
    const auto deadline = clock().now() + m_timing.verificationDeadline;

    // The deadline is tested only at the start of a round, so a pause or request already begun can
    // run past it.
    for (qsizetype k = 0; clock().now() < deadline; ++k) {
        // The last pause repeats once the list is used up: with two entries, k = 0 takes the
        // first, and k = 1, 2, 3 and so on take the second. An empty list gives zero, as
        // pauses.size() - 1 would be no valid index.
        const auto pause = pauses.isEmpty() ? std::chrono::milliseconds{0}
                                            : pauses.at(std::min<qsizetype>(k, pauses.size() - 1));
        try {
            co_await clock().pause(pause, token);
        } catch (...) {
            // Only a cancellation ends a pause early: the run ends with it.
            co_return id;
        }
        if (token.isCancelled())
            co_return id;

        // Declared inside the loop so that each round starts empty; after the try, one of the two
        // is set.
        std::optional<SMUploadReceipt> answer;
        std::optional<StackmereError> failure;
        try {
            answer = (co_await m_api->storage().fetchUploadStatus(scope->customerId, scope->roleId, uploadId, token))
                         .value;
        } catch (...) {
            // Not logged: the job shows it while polling goes on.
            failure = StackmereError::from(std::current_exception());
        }
        if (token.isCancelled())
            co_return id;

        if (answer) {
            if (finalize(id, *answer, record))
                co_return id;
            // A server that stalls in between is nudged on, best effort.
            const SMUploadReceipt::State state = answer->uploadState();
            // The call that fits the stalled state is sent again: abort for aborting, complete for
            // uploading. Its reply goes through finalize() like a polled one, so it can settle the
            // job without another pause. A failed nudge only waits for the next round.
            if (state == SMUploadReceipt::State::aborting || state == SMUploadReceipt::State::uploading) {
                std::optional<SMUploadReceipt> nudged;
                try {
                    if (state == SMUploadReceipt::State::aborting)
                        nudged = (co_await m_api->storage().abortUpload(scope->customerId, scope->roleId, uploadId,
                                                                        token))
                                     .value;
                    else
                        nudged = (co_await m_api->storage().completeUpload(scope->customerId, scope->roleId, uploadId,
                                                                           token))
                                     .value;
                } catch (...) {
                    qCDebug(lcStorage) << "Stalled upload not nudged:" << describeCurrentException();
                }

                // The nudge was another wait, so cancellation is tested again before finalize()
                // changes the job.
                if (token.isCancelled())
                    co_return id;
                if (nudged && finalize(id, *nudged, record))
                    co_return id;
            }
            // The server has answered, so an error left on the job by an earlier round no longer
            // applies.
            updateJob(id, [](Job &job) { job.error.reset(); });
            continue;
        }

        if (failure->kind() == Kind::cancelled)
            co_return id;
        // Conflict counts as passing here, whereas seal() answers it with a single status read.
        if (isOneOf(*failure, {Kind::conflict, Kind::unavailable, Kind::transport, Kind::rateLimited})) {
            // Shown while polling goes on.
            updateJob(id, [&](Job &job) { job.error = failure; });
            continue;
        }
        // Any other failure ends the polling. An expired session keeps the record, as in seal().
        failJob(id, *failure);
        if (record && failure->kind() != Kind::unauthorized)
            m_records.remove(*record);
        co_return id;
    }
    // Running out of time is not a failure: the job stays in verifying and the record is kept, so
    // that checking can be taken up again.
    updateJob(id, [](Job &job) {
        job.state = JobState::verifying;
        job.error = StackmereError::unavailable(kStillVerifying);
    });
    co_return id;
}

// Applies one receipt to the job. True tells the caller to stop: the upload is published, aborted
// or rejected, the receipt is foreign, or the job is gone. False means it is still under way.
bool StackmereUploader::finalize(const QString &id, const SMUploadReceipt &receipt,
                                 const std::optional<SMUploadRecord> &record)
{
    const Job *found = findJob(id);
    if (!found)
        return true;
    // Copied out, so that the pointer is not needed once the calls below change the job.
    const StackmereScope scope = found->scope;

    // Bucket and key count only when the receipt carries them: the right upload id with no bucket
    // passes, but with a different key it does not.
    const bool matches = record ? receipt.uploadId == record->uploadId
                                      && (!receipt.bucket || *receipt.bucket == record->bucket)
                                      && (!receipt.key || *receipt.key == record->key)
                                : receipt.uploadId == id;
    if (!matches) {
        updateJob(id, [&](Job &job) {
            job.state = JobState::failed;
            job.error = StackmereError::decoding(kForeignReceipt);
            job.receipt = receipt;
        });
        if (record)
            m_records.remove(*record);
        return true;
    }
    updateJob(id, [&](Job &job) { job.receipt = receipt; });

    // Asked before the state switch, so a published receipt never reaches it. The handler runs
    // last and finds the job already marked as published.
    if (receipt.isPublished()) {
        updateJob(id, [&](Job &job) {
            job.state = JobState::published;
            job.progress = 1;
            job.error.reset();
            job.published = receipt.fileRef(scope);
        });
        discard(id);
        if (m_onPublished)
            m_onPublished(scope, receipt);
        return true;
    }
    switch (receipt.uploadState()) {
    // Leaves the job's state and the stored record alone; verify() reacts to this state by sending
    // the completion again.
    case SMUploadReceipt::State::uploading:
        return false;
    case SMUploadReceipt::State::aborted:
        updateJob(id, [](Job &job) {
            job.state = JobState::cancelled;
            job.error = StackmereError::uploadCancelled();
        });
        discard(id);
        return true;
    case SMUploadReceipt::State::rejected:
        updateJob(id, [&](Job &job) {
            job.state = JobState::rejected;
            job.error = StackmereError::uploadRejected(sanitizeServerMessage(receipt.error));
        });
        discard(id);
        return true;
    default:
        break;
    }
    // Still on its way (sealing, queued, verifying, aborting, or a text we do not know).
    updateJob(id, [](Job &job) {
        // Repeated polls land here, so state and progress are set only on the first change to
        // verifying.
        if (job.state != JobState::verifying) {
            job.state = JobState::verifying;
            job.progress = 1;
        }
    });
    // Read afresh instead of using `record`, so a record that has been removed meanwhile is not
    // brought back. The server's state text is stored as received, even one the switch does not
    // know.
    if (std::optional<SMUploadRecord> stored = storedRecord(id, scope.accountId)) {
        stored->state = receipt.state;
        upsertRecord(*stored);
    }
    return false;
}
