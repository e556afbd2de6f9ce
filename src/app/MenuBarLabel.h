#pragma once

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPixmap>

class AppState;

// The tray icon's picture: the brand logo, with an orange dot at its top-right
// corner while a background task waits for approval or has failed.
class MenuBarLabel : public QObject {
    Q_OBJECT
public:
    static constexpr int kSide = 24;

    explicit MenuBarLabel(AppState &app, QObject *parent = nullptr);

    // The logo drawn once per process into a 24 × 24 image at (1, 1) in 22 × 22,
    // as a one-colour mask; an empty (transparent) image of that size when the
    // artwork is missing.
    static const QImage &templateLogo();

    bool showsAttentionDot() const;
    // The icon at 24 × 24 logical pixels for `devicePixelRatio`.
    QPixmap pixmap(qreal devicePixelRatio = 2.0) const;
    QIcon icon() const;

signals:
    // The picture changed (the dot came or went).
    void changed();

private:
    AppState &m_app;
    bool m_dot = false;
};
