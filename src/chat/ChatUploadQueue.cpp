#include "chat/ChatUploadQueue.h"

#include "base/UuidText.h"

#include <QPointer>

#include <concepts>

namespace {

// The upload queue's own operations, reached where the queue offers them. A queue
// without them (an uploader that cannot run uploads) ends every upload at once
// with `unavailable`, so that the tray shows a failed entry rather than waiting.
template<typename U>
concept RunsUploads = requires(U &uploader, QString text, QByteArray data, StackmereScope scope)
{
    {
        uploader.enqueueFile(text, text, text, scope)
        } -> std::same_as<QCoro::Task<StackmereUploader::Job>>;
    {
        uploader.enqueueData(data, text, text, scope)
        } -> std::same_as<QCoro::Task<StackmereUploader::Job>>;
    {
        uploader.retry(text)
        } -> std::convertible_to<bool>;
    uploader.cancel(text);
    uploader.dismiss(text);
};

// An uploader that has its own enqueue must offer all of the above as written here,
// so that a change of their form shows at build time rather than as failed uploads.
template<typename U>
concept HasEnqueue = requires
{
    &U::enqueueFile;
}
|| requires
{
    &U::enqueueData;
};
static_assert(!HasEnqueue<StackmereUploader> || RunsUploads<StackmereUploader>,
              "The upload queue's operations differ from what the chat's tray calls: adapt ChatUploadQueue.");

StackmereUploader::Job unavailableJob(const QString &filename, const QString &contentType, const StackmereScope &scope)
{
    StackmereUploader::Job job;
    job.id = QStringLiteral("local-") + newUuidText();
    job.scope = scope;
    job.filename = filename;
    job.contentType = contentType;
    job.state = StackmereUploader::JobState::failed;
    job.error = StackmereError::unavailable(QStringLiteral("Uploads aren't available right now."));
    return job;
}

template<typename U>
class QueueOf final : public ChatUploadQueue {
public:
    explicit QueueOf(U &uploader)
        : m_uploader(&uploader)
    {}

    QCoro::Task<Job> enqueueFile(QString path, QString filename, QString contentType, StackmereScope scope) override
    {
        if constexpr (RunsUploads<U>) {
            if (m_uploader) {
                auto running = m_uploader->enqueueFile(path, filename, contentType, scope);
                co_return co_await std::move(running);
            }
        }
        co_return unavailableJob(filename, contentType, scope);
    }

    QCoro::Task<Job> enqueueData(QByteArray data, QString filename, QString contentType, StackmereScope scope) override
    {
        if constexpr (RunsUploads<U>) {
            if (m_uploader) {
                auto running = m_uploader->enqueueData(data, filename, contentType, scope);
                co_return co_await std::move(running);
            }
        }
        co_return unavailableJob(filename, contentType, scope);
    }

    bool retry(const QString &jobId) override
    {
        if constexpr (RunsUploads<U>) {
            if (m_uploader)
                return m_uploader->retry(jobId);
        }
        Q_UNUSED(jobId);
        return false;
    }

    void cancel(const QString &jobId) override
    {
        if constexpr (RunsUploads<U>) {
            if (m_uploader)
                m_uploader->cancel(jobId);
        }
        Q_UNUSED(jobId);
    }

    void dismiss(const QString &jobId) override
    {
        if constexpr (RunsUploads<U>) {
            if (m_uploader)
                m_uploader->dismiss(jobId);
        }
        Q_UNUSED(jobId);
    }

private:
    QPointer<U> m_uploader;
};

}  // namespace

std::shared_ptr<ChatUploadQueue> ChatUploadQueue::of(StackmereUploader &uploader)
{
    return std::make_shared<QueueOf<StackmereUploader>>(uploader);
}
