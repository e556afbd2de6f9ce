#pragma once

#include "base/TaskHandle.h"

#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

class ViewClock;

// A short notice in a glass capsule over the bottom edge of its host, bound to the
// host's optional message: shown while it holds text, cleared by a click, and
// cleared by itself 3.5 seconds after each distinct text was set (a different text
// restarts the wait; the same text again does not). It slides in from the bottom
// with a fade, unless motion is reduced.
//
// Object name: "toast".
class StackmereToastModifier : public QWidget {
    Q_OBJECT
public:
    static constexpr double lifetime = 3.5;

    using Get = std::function<std::optional<QString>()>;
    using Clear = std::function<void()>;

    // `clock` defaults to the real one; tests and the gallery pass their own.
    StackmereToastModifier(QWidget *host, Get message, Clear clear, ViewClock *clock = nullptr);
    ~StackmereToastModifier() override;

    // Call whenever the message changes.
    void sync();
    // The text on screen (also while it slides out); empty when none.
    const QString &shownText() const { return m_text; }
    // That text as drawn: on one line, shortened in the middle only when the capsule
    // cannot hold it whole.
    QString drawnText() const;
    // 0 (hidden) to 1 (fully in).
    qreal reveal() const { return m_reveal; }

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void place();
    void animateTo(qreal target);
    QRect capsuleRect() const;

    QWidget *m_host;
    Get m_get;
    Clear m_clear;
    ViewClock *m_clock;
    QString m_text;
    std::optional<QString> m_timedText;
    TaskHandle m_timer;
    QVariantAnimation m_animation;
    qreal m_reveal = 0;
};

// Applies the toast to a view (its host). Owned by the host.
StackmereToastModifier *stackmereToast(QWidget *host, StackmereToastModifier::Get message,
                                       StackmereToastModifier::Clear clear, ViewClock *clock = nullptr);
