#pragma once

#include "records/StackmereScope.h"
#include "storage/StackmereUploader.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <memory>

// The upload-queue operations that a chat's attachment tray calls. The tray reads
// the job list itself (StackmereUploader::jobs); everything it asks of the queue
// goes through here, so that the one place to change is this interface.
class ChatUploadQueue {
public:
    using Job = StackmereUploader::Job;

    virtual ~ChatUploadQueue() = default;

    // Adds a job for the local file (or the data), runs its upload and gives back
    // the job as it stands when its run has ended.
    virtual QCoro::Task<Job> enqueueFile(QString path, QString filename, QString contentType, StackmereScope scope) = 0;
    virtual QCoro::Task<Job> enqueueData(QByteArray data, QString filename, QString contentType, StackmereScope scope)
        = 0;
    // Whether work was started again for the job.
    virtual bool retry(const QString &jobId) = 0;
    virtual void cancel(const QString &jobId) = 0;
    virtual void dismiss(const QString &jobId) = 0;

    // The queue of `uploader` itself.
    static std::shared_ptr<ChatUploadQueue> of(StackmereUploader &uploader);
};
