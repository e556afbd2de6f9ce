#pragma once

#include "records/StackmereError.h"
#include "records/StackmereFile.h"
#include "records/StackmereFileRef.h"
#include "records/StackmereScope.h"
#include "storage/StackmereUploader.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class ChatViewModel;

// The composer's attachment tray of one chat: files, data, pasted images and stored
// files on their way to the Tovrin's storage, each following its upload job to a
// stored file. Upload failures raise the chat's file alert.
class ChatAttachmentTray : public QObject {
    Q_OBJECT
public:
    // One entry of the tray.
    struct Attachment {
        struct State {
            enum class Kind { uploading, failed, verifying, done };
            Kind kind = Kind::uploading;
            double progress = 0;                  // uploading only
            std::optional<StackmereError> error;  // failed only

            static State uploading(double progress) { return {Kind::uploading, progress, std::nullopt}; }
            static State failed(StackmereError error) { return {Kind::failed, 0, std::move(error)}; }
            static State verifying() { return {Kind::verifying, 0, std::nullopt}; }
            static State done() { return {Kind::done, 0, std::nullopt}; }

            bool operator==(const State &) const = default;
        };

        QUuid id;
        QString name;
        State state;
        bool isImage = false;
        std::optional<QByteArray> previewData;
        std::optional<StackmereFileRef> ref;
        std::optional<QString> jobId;

        // Mirrors the upload job's state (and, once published, its reference).
        void apply(const StackmereUploader::Job &job);

        bool operator==(const Attachment &) const = default;
    };

    // An upload asked for from the tray and not yet matched to its upload job: the
    // file name and the jobs that already existed when it was asked for.
    struct PendingClaim {
        QString filename;
        QSet<QString> known;
    };

    // Makes the upload of one entry; returns its job once the upload has ended.
    using UploadStep = std::function<QCoro::Task<StackmereUploader::Job>()>;

    explicit ChatAttachmentTray(ChatViewModel &chat);

    const QList<Attachment> &attachments() const { return m_attachments; }
    void setAttachments(QList<Attachment> attachments);
    // Takes these entries out of the tray (announced when there are any): a turn
    // takes the finished ones it sends.
    void remove(const QSet<QUuid> &ids);

    bool observingJobs() const { return m_observingJobs; }
    const QHash<QUuid, PendingClaim> &pendingClaims() const { return m_pendingClaims; }
    const QSet<QString> &seenJobIds() const { return m_seenJobIds; }
    const QSet<QUuid> &stagedPreviewFetches() const { return m_stagedPreviewFetches; }

    // Adds a local file: staged into the chat's upload folder, then uploaded to the
    // Tovrin's storage. Returns when its upload has ended or failed; failures show in
    // the entry's state.
    QCoro::Task<> addFiles(QString path, QString name, QString mimeType);
    // Adds raw data (a picked photo, pasted content) and uploads it.
    QCoro::Task<> addAttachment(QByteArray data, QString name, QString mimeType);
    // Adds pasted image data under a name made from its content, once.
    QCoro::Task<> addPastedImage(QByteArray data);
    // Attaches a file that is already stored, by its exact reference; nothing is uploaded.
    void attachStoredFile(const StackmereFile &file);
    // Takes the entry out of the tray; a running upload behind it is cancelled, a
    // finished one dismissed.
    void removeAttachment(const QUuid &id);
    // Starts a failed entry's upload job again.
    void retryAttachment(const QUuid &id);
    // Marks the entry failed and raises the upload alert (none for a cancellation).
    void failAttachment(const QUuid &id, const StackmereError &error);

    // Ties the entry to the upload job that `upload` makes, waits for that upload,
    // and applies its outcome.
    QCoro::Task<> beginUpload(Attachment entry, QString filename, UploadStep upload);
    // Watches the upload queue's jobs from the first upload on.
    void startObservingJobs();
    // Brings every entry up to date with the upload queue's jobs.
    void syncJobs(const QList<StackmereUploader::Job> &jobs);
    // Downloads a stored image once and sets the entry's preview.
    void fetchStoredPreview(const Attachment &entry, const StackmereFile &file);

    // The stored-file reference a dragged text carries; none for anything else.
    static std::optional<StackmereFileRef> decodeFileRef(const QString &text);
    // A JPEG of the image whose longer side is at most `longestSide`; none when the
    // data is not an image.
    static std::optional<QByteArray> makePreviewData(const QByteArray &data, double longestSide);
    // Lower-case hexadecimal fingerprint of the data (it reads fewer than 8192 bytes).
    static QString fingerprintHex(const QByteArray &data);
    // Upload errors a retry can help with.
    static bool isRetryable(const StackmereError &error);
    // Lower-cased extensions of stored files that count as images.
    static bool isImageName(const QString &name);

signals:
    void attachmentsChanged();

private:
    qsizetype indexOfAttachment(const QUuid &id) const;
    static Attachment newUploadEntry(const QString &name, const QString &mimeType);
    // The scope an upload of the entry goes to; fails the entry when there is none.
    std::optional<StackmereScope> uploadScopeFor(const QUuid &entryId);
    void scheduleJobSync();

    ChatViewModel &m_chat;
    QList<Attachment> m_attachments;
    bool m_observingJobs = false;
    bool m_jobSyncScheduled = false;
    QHash<QUuid, PendingClaim> m_pendingClaims;
    QSet<QString> m_seenJobIds;
    QSet<QUuid> m_stagedPreviewFetches;
};
