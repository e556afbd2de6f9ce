#pragma once

#include "chat/ChatViewModel.h"

#include <QPixmap>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

class ElidedLabel;
class QHBoxLayout;
class QLabel;
class QToolButton;
class GlassPanel;

// The upload ring of a tray entry: a faint full circle and, over it, the accent arc
// from the top, clockwise, never less than 5 % so that a start still shows.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    ProgressRing(int size, double progress, QWidget *parent = nullptr);
    // Moves to `progress` over 0.2 s, linearly.
    void setProgress(double progress);
    double progress() const { return m_target; }
    // The arc as drawn: the progress within 0.05 and 1.
    static double arcFraction(double progress);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_size;
    double m_shown;
    double m_target;
    QVariantAnimation m_animation;
};

// One entry of the attachment tray in the composer: a thumbnail or a status badge,
// the file name over a one-line status, and a remove button, in a glass capsule.
// It reads the entry and reports the user's actions; it never changes the tray.
//
// Object names: "attachmentChip"; "chipPreview" (the thumbnail button), "chipBadge"
// (the badge: "chipRetry" when it is the retry button), "chipName", "chipStatus",
// "chipRemove".
class AttachmentChip : public QWidget {
    Q_OBJECT
public:
    using Attachment = ChatViewModel::Attachment;

    enum class Badge { ring, spinner, check, retry, exclamation };

    AttachmentChip(Attachment att, std::function<void()> onRemove, std::function<void()> onRetry,
                   std::function<void()> onOpen, QWidget *parent = nullptr);

    // Follows a change of the entry (same identifier).
    void setAttachment(const Attachment &att);
    const Attachment &attachment() const { return m_att; }
    bool hasThumbnail() const { return !m_thumbnail.isNull(); }

    // The status line: "Uploading 42%", "Uploading…", "Verifying…", a failure's word;
    // none for a finished entry.
    static std::optional<QString> statusText(const Attachment &att);
    // Which badge the entry shows.
    static Badge badgeKind(const Attachment &att);
    // A failed entry's retry is offered for passing troubles of an upload job.
    static bool isRetryable(const Attachment &att);
    // The badge at `size` points.
    QWidget *statusBadge(const Attachment &att, int size);
    static ProgressRing *progressRing(int size, double progress);
    // Whether a click on the chip opens something: the stored file, or the image's bytes.
    static bool isOpenable(const Attachment &att);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // A click anywhere on the chip but its buttons opens it, as a sent message's file does.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void rebuild();
    void loadThumbnail();

    Attachment m_att;
    std::function<void()> m_onRemove;
    std::function<void()> m_onRetry;
    std::function<void()> m_onOpen;
    QPixmap m_thumbnail;
    std::optional<qsizetype> m_thumbnailKey;
    std::optional<Badge> m_builtBadge;
    bool m_builtWithThumbnail = false;
    bool m_pressed = false;

    GlassPanel *m_panel;
    QHBoxLayout *m_row;
    QWidget *m_leading = nullptr;
    ElidedLabel *m_name;
    QLabel *m_status;
    QToolButton *m_remove;
};
