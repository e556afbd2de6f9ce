/*
 * Shows one decoded image on black and lets pinch, double click, Ctrl with the wheel and Ctrl with
 * keys zoom it. Each input handler first changes m_zoom, the target, and then passes its scale to
 * settleTo(), which moves m_shownScale there at once or by animation. Painting reads m_shownScale
 * alone, so a target that is not settled has no effect on screen. Without an image the zoom inputs
 * go to the base class, while Escape and the close button still dismiss.
 */
#include "chatui/FullScreenImageView.h"

#include "ui/KeyboardFocus.h"

#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QBuffer>
#include <QImageReader>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>

FullScreenImageView::FullScreenImageView(QByteArray bytes, std::function<void()> dismiss, QWidget *parent)
    : QWidget(parent)
    , m_data(std::move(bytes))
    , m_dismiss(std::move(dismiss))
{
    setObjectName(QStringLiteral("fullScreenImage"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Image"));
    setAttribute(Qt::WA_AcceptTouchEvents);
    QBuffer buffer;
    buffer.setData(m_data);
    QImageReader reader(&buffer);
    // Must be set before read(), so that the orientation stored in the image is applied to the
    // pixels.
    reader.setAutoTransform(true);
    // A failed read gives a null image, which hasImage() reports and the handlers test.
    m_image = reader.read();

    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("closeFullScreenImage"));
    m_close->setToolTip(tr("Close"));
    m_close->setAccessibleName(tr("Close"));
    KeyboardFocus::showRing(m_close);
    m_close->setAutoRaise(true);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 6px; }"));
    const int size = QFontMetrics(Theme::font(Theme::TextStyle::title)).height();
    m_close->setIconSize(QSize(size, size));
    m_close->setIcon(QIcon(Symbols::pixmap(QStringLiteral("xmark.circle.fill"), size, QColor::fromRgbF(1, 1, 1, 0.9f),
                                           devicePixelRatioF())));
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_dismiss)
            m_dismiss();
    });

    m_animation.setDuration(250);
    m_animation.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_shownScale = value.toDouble();
        update();
    });
}

void FullScreenImageView::settleTo(double scale, bool animated)
{
    // Stopped first even for an immediate change, or a running animation would overwrite the new
    // scale at its next tick.
    m_animation.stop();
    if (!animated || !isVisible()) {
        m_shownScale = scale;
        update();
        return;
    }
    // Starts from what is on screen, so a change in the middle of an animation goes on without a
    // jump.
    m_animation.setStartValue(m_shownScale);
    m_animation.setEndValue(scale);
    m_animation.start();
}

bool FullScreenImageView::event(QEvent *event)
{
    // A touchpad pinch arrives as native zoom gestures: increments of magnification.
    if (event->type() == QEvent::NativeGesture && hasImage()) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            m_pinch = 1;
            return true;
        case Qt::ZoomNativeGesture:
            // The increments multiply up: two of 0.1 give 1.1 and then 1.21. The product replaces
            // the scale instead of multiplying the earlier one.
            m_pinch *= 1 + gesture->value();
            m_zoom.pinchChanged(m_pinch);
            settleTo(m_zoom.scale, false);
            return true;
        case Qt::EndNativeGesture:
            // During the pinch the scale may pass 4; a pinch that reached 5 glides back to 4 here.
            m_zoom.pinchEnded();
            settleTo(m_zoom.scale, true);
            return true;
        default:
            break;
        }
    }
    return QWidget::event(event);
}

void FullScreenImageView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!hasImage()) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    m_zoom.doubleClicked();
    settleTo(m_zoom.scale, true);
}

void FullScreenImageView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_dismiss) {
        m_dismiss();
        return;
    }
    if (hasImage() && (event->modifiers() & Qt::ControlModifier)) {
        // Plus often needs Shift: Ctrl with "=" (the key plus shares) zooms in too.
        const int key = event->key();
        if (event->matches(QKeySequence::ZoomIn) || key == Qt::Key_Plus || key == Qt::Key_Equal) {
            m_zoom.zoomBy(Zoom::step);
            settleTo(m_zoom.scale, true);
            return;
        }
        if (event->matches(QKeySequence::ZoomOut) || key == Qt::Key_Minus) {
            // The inverse of a step in, 0.8, so 1.25 returns to 1; at 1 the clamp holds it there.
            m_zoom.zoomBy(1 / Zoom::step);
            settleTo(m_zoom.scale, true);
            return;
        }
        if (key == Qt::Key_0) {
            m_zoom.reset();
            settleTo(m_zoom.scale, true);
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// The exponent keeps zooming even in both directions: a delta of 240 multiplies by 1.25 squared,
// 1.5625, and -120 by 0.8.
void FullScreenImageView::wheelEvent(QWheelEvent *event)
{
    if (!hasImage() || !(event->modifiers() & Qt::ControlModifier) || event->angleDelta().y() == 0) {
        QWidget::wheelEvent(event);
        return;
    }
    // One notch (120) is one step; finer wheels zoom in proportion.
    m_zoom.zoomBy(std::pow(Zoom::step, event->angleDelta().y() / 120.0));
    // Not animated, as wheel events come in quick succession and each would restart the animation.
    settleTo(m_zoom.scale, false);
    event->accept();
}

void FullScreenImageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The size is settled before the move, because the position counts back from the button's
    // width.
    m_close->adjustSize();
    m_close->move(width() - m_close->width() - 8, 8);
}

void FullScreenImageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_image.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Fitted to the space, then scaled about the centre.
    const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio) * m_shownScale;
    // The offsets turn negative once the image outgrows the widget, which crops it evenly. A 2000
    // by 1000 image in an 800 by 800 widget is 800 by 400 at scale 1; at scale 2 it is 1600 by 800
    // and starts at x = -400, y = 0.
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.drawImage(target, m_image);
}
