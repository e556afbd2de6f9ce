#pragma once

#include <QByteArray>
#include <QImage>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <functional>

class QToolButton;

// An image full screen: on black, fitted to the space, zoomed by a pinch (from 1 to
// 4 once the pinch ends), by a double click (2, and back to 1) or with Ctrl and the
// wheel, plus, minus or 0 (within 1 to 4), with a close button in the top-right
// corner. Bytes that are no image leave only the black and
// the close button.
class FullScreenImageView : public QWidget {
    Q_OBJECT
public:
    // The zoom: every pinch counts from 1, as the platform's gesture does.
    struct Zoom {
        double scale = 1;
        // While a pinch changes: its magnification since it began, at least 1.
        void pinchChanged(double magnification) { scale = std::max(1.0, magnification); }
        // When it ends: within 1 to 4.
        void pinchEnded() { scale = std::clamp(scale, 1.0, 4.0); }
        void doubleClicked() { scale = scale > 1 ? 1 : 2; }
        // Ctrl with the wheel or plus and minus, the desktop's way: by `factor`,
        // within 1 to 4. Ctrl+0 back to 1.
        static constexpr double step = 1.25;
        void zoomBy(double factor) { scale = std::clamp(scale * factor, 1.0, 4.0); }
        void reset() { scale = 1; }
    };

    FullScreenImageView(QByteArray bytes, std::function<void()> dismiss, QWidget *parent = nullptr);

    double scale() const { return m_shownScale; }
    const Zoom &zoom() const { return m_zoom; }
    bool hasImage() const { return !m_image.isNull(); }
    QToolButton *closeButton() const { return m_close; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void settleTo(double scale, bool animated);

    QByteArray m_data;
    QImage m_image;
    std::function<void()> m_dismiss;
    Zoom m_zoom;
    double m_pinch = 1;
    double m_shownScale = 1;
    QVariantAnimation m_animation;
    QToolButton *m_close;
};
