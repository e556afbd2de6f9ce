#include "ui/DialogTitle.h"

#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>

#include <algorithm>

namespace {

// The window manager's buttons and the title's margins, beside the text.
constexpr int kDecoration = 140;
// Room kept free on each side within the owner's window.
constexpr int kOwnerMargin = 24;

class TitleWatcher : public QObject {
public:
    using Apply = void (*)(QWidget *);

    static constexpr const char *name = "dialogTitleWatcher";

    TitleWatcher(QWidget *dialog, Apply apply)
        : QObject(dialog)
        , m_apply(apply)
    {
        setObjectName(QLatin1String(name));
        dialog->installEventFilter(this);
        m_apply(dialog);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::Show)
            m_apply(static_cast<QWidget *>(watched));
        return QObject::eventFilter(watched, event);
    }

private:
    Apply m_apply;
};

// Marks the spacer this file adds (a message box lays itself out afresh when its
// texts change, and the spacer goes with the old layout).
class TitleSpacer : public QSpacerItem {
public:
    explicit TitleSpacer(int spacing)
        : QSpacerItem(spacing, 0, QSizePolicy::Minimum, QSizePolicy::Fixed)
    {}
};

void widenBox(QWidget *widget)
{
    auto *box = static_cast<QMessageBox *>(widget);
    auto *grid = qobject_cast<QGridLayout *>(box->layout());
    if (!grid)
        return;
    const int width = DialogTitle::wholeTitleWidth(box);
    // A message box sizes itself to its layout; a spacer across it sets the least width.
    for (int i = 0; i < grid->count(); ++i)
        if (auto *spacer = dynamic_cast<TitleSpacer *>(grid->itemAt(i))) {
            if (spacer->sizeHint().width() != width) {
                spacer->changeSize(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
                grid->invalidate();
            }
            return;
        }
    grid->addItem(new TitleSpacer(width), grid->rowCount(), 0, 1, grid->columnCount());
}

void widenDialog(QWidget *dialog)
{
    const int width = DialogTitle::wholeTitleWidth(dialog);
    if (dialog->minimumWidth() < width)
        dialog->setMinimumWidth(width);
}

}  // namespace

namespace DialogTitle {

int wholeTitleWidth(const QWidget *dialog)
{
    QString title = dialog->windowTitle();
    const QString app = QGuiApplication::applicationDisplayName();
    if (!app.isEmpty() && !title.contains(app))
        title += QStringLiteral(" \u2014 ") + app;
    QFont font = dialog->font();
    font.setBold(true);
    int width = QFontMetrics(font).horizontalAdvance(title) + kDecoration;
    // No wider than the owner's window, nor the screen.
    if (const QWidget *owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr)
        width = std::min(width, owner->width() - 2 * kOwnerMargin);
    if (const QScreen *screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen())
        width = std::min(width, screen->availableGeometry().width() - 2 * kOwnerMargin);
    return std::max(0, width);
}

void keepWhole(QMessageBox *box)
{
    if (box && !box->findChild<QObject *>(QLatin1String(TitleWatcher::name), Qt::FindDirectChildrenOnly))
        new TitleWatcher(box, widenBox);
}

void keepWhole(QDialog *dialog)
{
    if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        keepWhole(box);
        return;
    }
    if (dialog && !dialog->findChild<QObject *>(QLatin1String(TitleWatcher::name), Qt::FindDirectChildrenOnly))
        new TitleWatcher(dialog, widenDialog);
}

}  // namespace DialogTitle
