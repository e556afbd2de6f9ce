/*
 * Turns the window's blocked and unblocked events, seen through an event filter, into fades of a
 * black film over it. Each animation step stores the level and repaints, and paintEvent scales the
 * film's opacity by it. The widget stays hidden until a first block.
 */
#include "ui/ModalScrim.h"

#include <QEvent>
#include <QPainter>

namespace {
// Dark enough to read as "behind", light enough to keep the window recognisable.
constexpr qreal kShade = 0.32;
constexpr int kFadeMilliseconds = 140;
}  // namespace

ModalScrim::ModalScrim(QWidget *window)
    : QWidget(window->window())
    , m_window(window->window())
{
    setObjectName(QStringLiteral("modalScrim"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();

    m_fade.setDuration(kFadeMilliseconds);
    m_fade.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_level = value.toReal();
        update();
    });
    connect(&m_fade, &QVariantAnimation::finished, this, [this] {
        // A fade-in ends here too, at level 1, and must stay visible.
        if (m_level <= 0.0)
            hide();
    });
    m_window->installEventFilter(this);
}

bool ModalScrim::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::WindowBlocked:
            fadeTo(1.0);
            break;
        case QEvent::WindowUnblocked:
            fadeTo(0.0);
            break;
        case QEvent::Resize:
            setGeometry(m_window->rect());
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ModalScrim::fadeTo(qreal target)
{
    m_fade.stop();
    if (target > 0.0) {
        setGeometry(m_window->rect());
        // Siblings added since the last fade would otherwise be drawn above the scrim.
        raise();
        show();
    }
    // Starting from the current level avoids a jump when a fade is interrupted: unblocked at 0.6,
    // it runs from 0.6 to 0.
    m_fade.setStartValue(m_level);
    m_fade.setEndValue(target);
    m_fade.start();
}

void ModalScrim::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, float(kShade * m_level)));
}
