#include "ui/WindowFit.h"

#include <QGuiApplication>

#include <algorithm>
#include <QMainWindow>
#include <QMenuBar>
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

int sheetTop(const QWidget *owner)
{
    int top = owner->geometry().top();
    if (const auto *main = qobject_cast<const QMainWindow *>(owner))
        if (const QWidget *menu = main->menuWidget(); menu && menu->isVisible() && !menu->isWindow())
            top = std::max(top, menu->mapToGlobal(QPoint(0, menu->height())).y());
    return top;
}

void fitSheet(QWidget *sheet)
{
    QWidget *owner = sheet->parentWidget() ? sheet->parentWidget()->window() : nullptr;
    if (!owner || !sheet->isWindow()) {
        fitToScreen(sheet);
        return;
    }
    QScreen *screen = owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect area = screen->availableGeometry();
    area.setTop(std::clamp(sheetTop(owner), area.top(), area.bottom()));
    // Centred over the owner first, then brought inside the area below its menu bar.
    const QRect window = owner->geometry();
    const QSize size = sheet->frameGeometry().size();
    sheet->move(window.center().x() - size.width() / 2, std::max(area.top(), window.center().y() - size.height() / 2));
    fit(sheet, area);
}

} // namespace WindowFit
