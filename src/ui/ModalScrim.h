#pragma once

#include <QVariantAnimation>
#include <QWidget>

// Dims a window's content while a modal dialog blocks the window (the sign-in
// sheet, the post-sign-in sheets, the passkey chooser), so that what lies behind
// the dialog no longer looks clickable. It only paints: blocking input stays the
// dialog's modality's job, and the scrim lets every mouse event through.
//
// Object name: "modalScrim".
class ModalScrim : public QWidget {
    Q_OBJECT
public:
    // Lays itself over `window`'s top-level window, as its child.
    explicit ModalScrim(QWidget *window);

    // How dark the scrim is now: 0 (clear) to 1 (fully dimmed).
    qreal level() const { return m_level; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void fadeTo(qreal target);

    QWidget *m_window;
    QVariantAnimation m_fade;
    qreal m_level = 0;
};
