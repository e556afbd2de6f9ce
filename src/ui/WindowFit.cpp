#include "ui/WindowFit.h"

#include <QGuiApplication>

#include <algorithm>
#include <QMainWindow>
#include <QMenuBar>
#include <QEvent>
#include <QScreen>
#include <QWidget>

namespace {

bool offscreen()
{
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

// Fits the window once more when the window manager has framed it: the guess made
// before could be short of the real frame, and its title bar's buttons would be cut
// off at the screen's edge.
class FrameWatcher : public QObject {
public:
    FrameWatcher(QWidget *window, const QRect &available)
        : QObject(window)
        , m_available(available)
    {
        setObjectName(QStringLiteral("windowFitFrameWatcher"));
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto type = event->type();
        if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Expose) {
            auto *window = static_cast<QWidget *>(watched);
            if (window->testAttribute(Qt::WA_WState_Created)
                && window->frameGeometry().size() != window->geometry().size()) {
                window->removeEventFilter(this);
                deleteLater();
                WindowFit::fit(window, m_available);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QRect m_available;
};

}  // namespace

namespace WindowFit {

void fit(QWidget *window, const QRect &available)
{
    if (available.isEmpty())
        return;
    // The frame, once the window has one; before that a title bar's and two borders'
    // worth, and a second fit when the real frame is known.
    QSize frame = window->frameGeometry().size() - window->geometry().size();
    if (!window->testAttribute(Qt::WA_WState_Created) || frame.isEmpty()) {
        frame = offscreen() ? QSize(0, 0) : QSize(8, 32);
        if (!offscreen()
            && !window->findChild<QObject *>(QStringLiteral("windowFitFrameWatcher"), Qt::FindDirectChildrenOnly))
            new FrameWatcher(window, available);
    }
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

}  // namespace WindowFit
