#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

class QMimeData;
class QWidget;

// Makes a sidebar widget take dropped Tovrins: a Tovrin row dragged inside the
// client (its own type) or plain text. Nothing is highlighted while a drag is over
// it. `onDrop` gets the in-client identifiers and the plain text; it answers
// whether the drop was taken.
class TovrinDropTarget : public QObject {
    Q_OBJECT
public:
    using OnDrop = std::function<bool(const QStringList &inAppIds, const QString &plainText)>;

    TovrinDropTarget(QWidget *target, OnDrop onDrop);

    // What a drag's data offers: the in-client identifiers (one per line of the
    // client's own type) and the plain text.
    static QStringList inAppIds(const QMimeData *mime);
    static bool offersTovrins(const QMimeData *mime);
    // The drag data of one Tovrin row.
    static QMimeData *dragData(const QString &roleId);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    OnDrop m_onDrop;
};
