/*
 * Paints push buttons with a rounded bezel, in a prominent or a plain variant, and leaves other
 * controls to the base style. adaptiveButtonStyle puts one of two shared style objects on a
 * button. Qt then calls drawControl for the bezel, which takes its colour from fillColor, and
 * again for the label, which the prominent variant turns white. The style objects hold only their
 * variant, so whatever differs between buttons has to come from the style option or the widget.
 */
#include "ui/AdaptiveButtonStyle.h"

#include "ui/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

namespace {

constexpr qreal kRadius = 7;

AdaptiveButtonStyle *shared(bool prominent)
{
    // One instance per variant for the whole process, owned by the application.
    static AdaptiveButtonStyle *styles[2] = {nullptr, nullptr};
    // A reference to the array slot, so the assignment below fills the array itself.
    AdaptiveButtonStyle *&style = styles[prominent ? 1 : 0];
    if (!style) {
        style = new AdaptiveButtonStyle(prominent);
        style->setParent(qApp);
        // Empties the slot when the application deletes the style, so a later call builds a new
        // one instead of returning a dangling pointer.
        QObject::connect(style, &QObject::destroyed, [prominent] { styles[prominent ? 1 : 0] = nullptr; });
    }
    return style;
}

bool keyboardFocus(const QStyleOption *option, const QWidget *widget)
{
    // The window carries this attribute once focus has moved by keyboard, so focus gained by a
    // click alone draws no ring.
    return (option->state & QStyle::State_HasFocus) && widget && widget->window()
           && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

}  // namespace

AdaptiveButtonStyle::AdaptiveButtonStyle(bool prominent)
    : m_prominent(prominent)
{}

QColor AdaptiveButtonStyle::fillColor(const QPalette &palette, QStyle::State state) const
{
    const bool enabled = state & State_Enabled;
    // A checked button (State_On) looks the same as one held down.
    const bool pressed = state & (State_Sunken | State_On);
    const bool hovered = state & State_MouseOver;
    if (m_prominent) {
        const QColor accent = Theme::prominentFill(palette);
        if (!enabled)
            return Theme::withOpacity(accent, 0.45);
        // Tested before hover, because a button held under the pointer has both states and must
        // darken.
        if (pressed)
            return accent.darker(115);
        if (hovered) {
            const QColor lighter = accent.lighter(108);
            // White text needs a contrast of at least 4.5 on the lighter fill; at 4.3, say, the
            // accent stays and hovering changes nothing.
            return Theme::contrastRatio(Qt::white, lighter) >= 4.5 ? lighter : accent;
        }
        return accent;
    }
    QColor base = palette.color(QPalette::Button);
    if (!enabled)
        return Theme::withOpacity(base, 0.6);
    if (pressed)
        return base.darker(112);
    if (hovered)
        return base.lighter(104);
    return base;
}

void AdaptiveButtonStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                                      const QWidget *widget) const
{
    if (element == CE_PushButtonBevel) {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        // Flat buttons have no bezel of their own here and keep the base style's drawing.
        if (!button || (button->features & QStyleOptionButton::Flat)) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The inset leaves room for the strokes, which straddle their path: a 100 by 30 button
        // gets a 98 by 28 box.
        const QRectF box = QRectF(option->rect).adjusted(1, 1, -1, -1);
        QPainterPath shape;
        shape.addRoundedRect(box, kRadius, kRadius);
        // A busy button is disabled but shows its busy text: it keeps its full fill
        // so that the text reads.
        QStyle::State state = option->state;
        // Changes only the local copy used for the fill; the label is drawn in a separate call
        // from the option's own state.
        if (widget && widget->property("busy").toBool())
            state |= State_Enabled;
        painter->fillPath(shape, fillColor(option->palette, state));
        if (!m_prominent) {
            painter->setPen(QPen(Theme::withOpacity(option->palette.color(QPalette::WindowText), 0.22), 1));
            painter->drawPath(shape);
        }
        if (keyboardFocus(option, widget)) {
            QColor ring = Theme::tint(option->palette).lighter(135);
            painter->setPen(QPen(ring, 2));
            painter->setBrush(Qt::NoBrush);
            // Half a pixel further in, the 2-pixel ring covers 0.5 to 2.5 pixels from the button's
            // edge, so it isn't clipped.
            painter->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
        }
        painter->restore();
        return;
    }
    if (element == CE_PushButtonLabel && m_prominent) {
        if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option)) {
            // The option is const and belongs to the caller, so the label colour is set on a copy.
            QStyleOptionButton white = *button;
            QColor text = Qt::white;
            if (!(option->state & State_Enabled))
                text.setAlphaF(0.8f);
            white.palette.setColor(QPalette::ButtonText, text);
            QProxyStyle::drawControl(element, &white, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void AdaptiveButtonStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                        const QWidget *widget) const
{
    // The bezel draws its own ring, for keyboard focus only.
    if (element == PE_FrameFocusRect && qobject_cast<const QAbstractButton *>(widget))
        return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void adaptiveButtonStyle(QAbstractButton *button, bool prominent)
{
    // setStyle takes no ownership, which is why the shared instance belongs to the application.
    button->setStyle(shared(prominent));
    // Without hover tracking, entering or leaving the button would not reliably repaint it.
    button->setAttribute(Qt::WA_Hover);
}

bool hasAdaptiveButtonStyle(const QAbstractButton *button)
{
    return qobject_cast<const AdaptiveButtonStyle *>(button->style()) != nullptr;
}

bool isProminentButton(const QAbstractButton *button)
{
    const auto *style = qobject_cast<const AdaptiveButtonStyle *>(button->style());
    return style && style->isProminent();
}
