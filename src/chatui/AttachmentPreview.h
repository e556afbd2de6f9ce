#pragma once

#include "ui/AttachmentFiles.h"
#include "chatui/ChatViewEnvironment.h"
#include "records/MessageAttachment.h"
#include "records/StackmereScope.h"

#include <QByteArray>
#include <QWidget>

#include <functional>
#include <optional>

class ViewTask;

// One file of a message. An image shows as a 180 × 180 thumbnail, fetched from the
// Tovrin's storage when the message carries only a reference to it (a placeholder
// with a spinner while it loads); anything else, and an image that cannot be shown,
// is a compact file row that opens the stored file. Bytes that are fetched but do
// not decode count as a failed fetch: the file row shows instead of a spinner that
// never ends. A fetch cut short because the placeholder went away is tried again
// the next time it shows.
class AttachmentPreview : public QWidget {
    Q_OBJECT
public:
    enum class Mode { image, loading, fileRow };

    AttachmentPreview(MessageAttachment attachment, std::optional<StackmereScope> scope,
                      std::function<void(const QByteArray &)> onTap,
                      std::function<void(const StackmereFileRef &)> onOpen,
                      const ChatViewEnvironment *environment = nullptr, QWidget *parent = nullptr);
    ~AttachmentPreview() override;

    // What shows for these inputs: the image when image bytes decode (the preview
    // bytes first, then fetched ones), the placeholder while a fetch can still bring
    // them, otherwise the file row.
    static Mode modeFor(const MessageAttachment &attachment, const std::optional<QByteArray> &fetched, bool fetchFailed,
                        bool hasScope);
    static bool decodes(const QByteArray &bytes);

    void setAttachment(const MessageAttachment &attachment);
    void setScope(const std::optional<StackmereScope> &scope);

    Mode mode() const { return m_mode; }
    const std::optional<QByteArray> &fetched() const { return m_fetched; }
    bool fetchFailed() const { return m_fetchFailed; }
    // The local copy kept for the shown image, if it was fetched.
    QString keptFile() const { return m_file.path(); }
    // The file row's button ("attachmentFileRow"), the image ("attachmentImage").
    QWidget *fileRow() const { return m_fileRow; }
    QWidget *imageView() const { return m_image; }

    // The fetch of a stored image, run while the placeholder shows.
    QCoro::Task<> fetchStoredImage(CancelToken token);
    // Bytes this attachment's image was fetched as before (with the lease on its
    // local copy): shown at once, nothing is fetched.
    void adoptFetched(QByteArray bytes, AttachmentFiles::Lease file);
    const AttachmentFiles::Lease &fileLease() const { return m_file; }

signals:
    // A fetch brought the image.
    void imageFetched();

private:
    void refresh();
    std::optional<QByteArray> imageBytes() const;

    MessageAttachment m_attachment;
    std::optional<StackmereScope> m_scope;
    std::function<void(const QByteArray &)> m_onTap;
    std::function<void(const StackmereFileRef &)> m_onOpen;
    const ChatViewEnvironment *m_environment;
    std::optional<QByteArray> m_fetched;
    bool m_fetchFailed = false;
    AttachmentFiles::Lease m_file;
    Mode m_mode = Mode::fileRow;

    QWidget *m_image;
    QWidget *m_placeholder;
    QWidget *m_fileRow;
    ViewTask *m_fetch;
};

// The symbol of a file row, by the file name's extension (lower-cased).
QString attachmentIconName(const QString &fileName);
