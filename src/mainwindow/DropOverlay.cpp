/*
 * Paints a drop hint over a whole pane and keeps itself the pane's size by watching the pane's
 * resize events. It starts hidden, and its owner decides when to show and raise it. A single paint
 * pass draws the tinted frame first, then the capsule, its icon and its title.
 */
#include "mainwindow/DropOverlay.h"

#include "ui/Glass.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

DropOverlay::DropOverlay(QWidget *pane)
    : QWidget(pane)
{
    setObjectName(QStringLiteral("dropOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(pane->rect());
    pane->installEventFilter(this);
    hide();
}

bool DropOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // The overlay sets its own geometry; without this it would keep the size the pane had at
    // construction.
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void DropOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = Theme::tint(palette());
    const QRectF frame = QRectF(rect()).adjusted(10, 10, -10, -10);
    QPainterPath path;
    // The pen is 2 wide and centred on the path, so this further inset of 1 keeps the stroke
    // inside the frame.
    path.addRoundedRect(frame.adjusted(1, 1, -1, -1), 16, 16);
    painter.fillPath(path, Theme::withOpacity(accent, 0.06));
    QPen pen(accent, 2);
    pen.setDashPattern({4, 4});  // in pen widths: 8 on, 8 off
    painter.setPen(pen);
    painter.drawPath(path);

    const QFont font = Theme::font(Theme::TextStyle::headline);
    const QFontMetrics metrics(font);
    const int icon = Theme::symbolSize(Theme::TextStyle::headline);
    // Icon, a gap of 6, the title and 12 of padding at each end: an icon of 16 and a title of 90
    // give 16 + 6 + 90 + 24 = 136.
    const int width = icon + 6 + metrics.horizontalAdvance(title) + 24;
    const int height = std::max(icon, metrics.height()) + 24;
    const QRectF capsule(frame.center().x() - width / 2.0, frame.center().y() - height / 2.0, width, height);
    QPainterPath pill;
    pill.addRoundedRect(capsule, height / 2.0, height / 2.0);
    glassBackground(painter, pill, palette());
    const QPointF origin(capsule.left() + 12, capsule.top() + 12);
    painter.drawPixmap(QPointF(origin.x(), capsule.center().y() - icon / 2.0),
                       Symbols::pixmap(QStringLiteral("arrow.down.doc"), icon, palette().color(QPalette::Text),
                                       devicePixelRatioF()));
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QRectF(origin.x() + icon + 6, capsule.top(), metrics.horizontalAdvance(title) + 2,
                            capsule.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, title);
}
