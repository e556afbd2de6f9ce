#include "ui/WindowFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace WindowFit {

void fit(QWidget *window, const QRect &available)
{
    if (available.isEmpty())
        return;
    // The frame, once the window has one; before that a title bar's worth.
    QSize frame = window->frameGeometry().size() - window->geometry().size();
    if (!window->testAttribute(Qt::WA_WState_Created) || frame.isEmpty())
        frame = QGuiApplication::platformName() == QLatin1String("offscreen") ? QSize(0, 0) : QSize(0, 32);
    const QSize room = (available.size() - frame).expandedTo(QSize(1, 1));
    const QSize minimum = window->minimumSize();
    if (minimum.width() > room.width() || minimum.height() > room.height())
        window->setMinimumSize(minimum.boundedTo(room));
    const QSize size = window->size();
    if (size.width() > room.width() || size.height() > room.height())
        window->resize(size.boundedTo(room));
    // Inside the area: a window that starts beyond an edge comes back in.
    QRect placed(window->pos(), window->size() + frame);
    if (placed.right() > available.right())
        placed.moveRight(available.right());
    if (placed.bottom() > available.bottom())
        placed.moveBottom(available.bottom());
    if (placed.left() < available.left())
        placed.moveLeft(available.left());
    if (placed.top() < available.top())
        placed.moveTop(available.top());
    if (placed.topLeft() != window->pos())
        window->move(placed.topLeft());
}

void fitToScreen(QWidget *window)
{
    QScreen *screen = window->screen();
    if (!screen && window->parentWidget())
        screen = window->parentWidget()->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        fit(window, screen->availableGeometry());
}

} // namespace WindowFit
