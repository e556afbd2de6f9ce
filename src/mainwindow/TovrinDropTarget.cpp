/*
 * Watches one widget's drag and drop events through an event filter, so the widget needs no
 * subclass. While a drag is over it, offersTovrins() decides whether to accept; on the drop, the
 * callback gets the data and has the last word. dragData() writes the format that inAppIds() reads
 * back.
 */
#include "mainwindow/TovrinDropTarget.h"

#include "mainwindow/MacSidebarModel.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

TovrinDropTarget::TovrinDropTarget(QWidget *target, OnDrop onDrop)
    : QObject(target)
    , m_onDrop(std::move(onDrop))
{
    target->setAcceptDrops(true);
    target->installEventFilter(this);
}

QStringList TovrinDropTarget::inAppIds(const QMimeData *mime)
{
    if (!mime || !mime->hasFormat(MacSidebarModel::tovrinDragType))
        return {};
    // Empty lines are dropped: "a\n\nb\n" gives "a" and "b".
    return QString::fromUtf8(mime->data(MacSidebarModel::tovrinDragType)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool TovrinDropTarget::offersTovrins(const QMimeData *mime)
{
    return mime && (mime->hasFormat(MacSidebarModel::tovrinDragType) || mime->hasText());
}

QMimeData *TovrinDropTarget::dragData(const QString &roleId)
{
    auto *mime = new QMimeData;
    mime->setData(MacSidebarModel::tovrinDragType, roleId.toUtf8());
    // The text is set as well, so a row dropped on one of these targets brings its identifier in
    // both arguments of the callback.
    mime->setText(roleId);
    return mime;
}

bool TovrinDropTarget::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (offersTovrins(drag->mimeData())) {
            drag->setDropAction(Qt::MoveAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QMimeData *mime = drop->mimeData();
        // Without a callback the drop counts as refused.
        const bool taken = m_onDrop && m_onDrop(inAppIds(mime), mime && mime->hasText() ? mime->text() : QString());
        if (taken) {
            drop->setDropAction(Qt::MoveAction);
            drop->accept();
        } else {
            drop->ignore();
        }
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
