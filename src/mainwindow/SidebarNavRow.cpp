/*
 * Paints a flat button with an icon and a title, and runs a stored function when it is clicked.
 * Mouse, Space and Return all end in the clicked() signal, the one place the function is called
 * from. Hover is tracked in m_hover, while pressed and focus states are read from the button when
 * painting. The enter, leave and focus handlers therefore ask for a repaint.
 */
#include "mainwindow/SidebarNavRow.h"

#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QKeyEvent>
#include <QPainter>

SidebarNavRow::SidebarNavRow(const QString &title, const QString &systemImage, std::function<void()> action,
                             QWidget *parent)
    : QAbstractButton(parent)
    , m_systemImage(systemImage)
{
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFont(Theme::font(Theme::TextStyle::body));
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        // Calling an empty std::function throws, so a row made without an action does nothing
        // instead.
        if (action)
            action();
    });
}

QSize SidebarNavRow::sizeHint() const
{
    return {200, fontMetrics().height() + 12};
}

void SidebarNavRow::enterEvent(QEnterEvent *event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarNavRow::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SidebarNavRow::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    update();
}

void SidebarNavRow::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    update();
}

void SidebarNavRow::keyPressEvent(QKeyEvent *event)
{
    // Return runs the row as Space does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void SidebarNavRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hover || isDown()) {
        painter.setPen(Qt::NoPen);
        // Pressed is tinted twice as strongly as hover, and wins when both hold.
        painter.setBrush(Theme::withOpacity(palette().color(QPalette::Text), isDown() ? 0.10 : 0.05));
        painter.drawRoundedRect(rect(), 6, 6);
    }
    if (hasFocus()) {
        painter.setPen(QPen(Theme::withOpacity(Theme::tint(palette()), 0.8), 2));
        painter.setBrush(Qt::NoBrush);
        // A pen 2 wide is centred on its path, so an inset of 1 keeps the whole ring inside the
        // widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
    const int icon = 16;
    const QPixmap pixmap = Symbols::pixmap(m_systemImage, icon, Theme::tint(palette()), devicePixelRatioF());
    painter.drawPixmap(8, (height() - icon) / 2, pixmap);
    painter.setPen(palette().color(QPalette::Text));
    painter.setFont(font());
    // Text starts at 8 + 16 + 8 = 32 and ends 8 before the right edge; a row 200 wide leaves it
    // 160, and a longer title is elided.
    const QRect textRect = rect().adjusted(8 + icon + 8, 0, -8, 0);
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
}
