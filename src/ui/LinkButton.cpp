/*
 * Draws a push button as a line of text with an optional icon, leaving clicks and keys to
 * QPushButton. The size hint and the painting measure the content in the same way and share the
 * constants below, so a change to one must be made in the other. The colour is worked out afresh
 * at each paint from the enabled, pressed and hover states, which is why entering and leaving with
 * the pointer has to cause a repaint.
 */
#include "ui/LinkButton.h"

#include "ui/Theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
// Room around the text: enough to hit comfortably and to draw the focus ring.
constexpr int kPaddingX = 8;
constexpr int kPaddingY = 4;
constexpr int kIconGap = 6;
}  // namespace

LinkButton::LinkButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
    setFlat(true);
    // In a dialog a push button is auto-default unless told otherwise, and Return could then press
    // it.
    setAutoDefault(false);
    setDefault(false);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Text of 50 by 16 with a 16 by 16 icon gives 50 + 16 + 6 + 2 * 8 = 88 wide and 16 + 2 * 4 = 24
// high.
QSize LinkButton::sizeHint() const
{
    const QSize textSize = QFontMetrics(font()).size(Qt::TextShowMnemonic, text());
    int width = textSize.width();
    int height = textSize.height();
    if (!icon().isNull()) {
        width += iconSize().width() + kIconGap;
        height = std::max(height, iconSize().height());
    }
    return QSize(width + 2 * kPaddingX, height + 2 * kPaddingY);
}

QSize LinkButton::minimumSizeHint() const
{
    return sizeHint();
}

bool LinkButton::event(QEvent *event)
{
    // Hover changes only the look.
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)
        update();
    return QPushButton::event(event);
}

// The order of the tests matters: a button being pressed is usually under the pointer too, so the
// pressed shade is chosen before the hover one.
QColor LinkButton::textColor() const
{
    // Readable on the window in every state but disabled (4.5:1 at least).
    const QColor window = palette().color(QPalette::Window);
    const QColor accent = Theme::linkText(palette());
    if (!isEnabled())
        return Theme::secondaryText(palette());
    const bool darkWindow = Theme::isDark(palette());
    if (isDown())
        return Theme::readable(darkWindow ? accent.lighter(135) : accent.darker(135), window);
    if (underMouse())
        return Theme::readable(darkWindow ? accent.lighter(115) : accent.darker(115), window);
    return accent;
}

void LinkButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = textColor();

    // The ring only for keyboard focus, as the desktop's own buttons do.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        QColor ring = Theme::tint(palette());
        ring.setAlphaF(0.6f);
        QPainterPath shape;
        // Drawn one unit inside the edge, as half of the 1.5 wide pen falls outside the path and
        // would be clipped.
        shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
        painter.setPen(QPen(ring, 1.5));
        painter.drawPath(shape);
    }

    QFont face = font();
    face.setUnderline(isEnabled() && underMouse());
    painter.setFont(face);
    // "&&" shows one ampersand, as on any button.
    const int textWidth = QFontMetrics(face).size(Qt::TextShowMnemonic, text()).width();
    const bool withIcon = !icon().isNull();
    const int contentWidth = textWidth + (withIcon ? iconSize().width() + kIconGap : 0);
    int x = (width() - contentWidth) / 2;

    if (withIcon) {
        // The icon follows the text's colour.
        const QSize size = iconSize();
        const QPixmap pixmap = icon().pixmap(size, devicePixelRatioF());
        QImage tinted = Theme::tinted(pixmap.toImage(), color);
        // With a ratio of 2 a 16 unit icon holds 32 pixels; without the ratio it would be drawn 32
        // units wide, over the text.
        tinted.setDevicePixelRatio(pixmap.devicePixelRatio());
        painter.drawImage(QPoint(x, (height() - size.height()) / 2), tinted);
        x += size.width() + kIconGap;
    }
    painter.setPen(color);
    painter.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic,
                     text());
}
