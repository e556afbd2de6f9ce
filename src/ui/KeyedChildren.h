#pragma once

#include <QBoxLayout>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>

// Keeps the child widgets of a box layout in step with a list of keys, the way a
// list of identified rows is redrawn: the widget of a key that stays is kept (and
// updated in place), widgets are made only for new keys, the widgets of keys that
// left are removed, and the order follows the list. A later duplicate of a key is
// ignored. Widgets of their own sit before `firstIndex` or after the keyed ones and
// are left alone.
template<typename Key>
class KeyedChildren {
public:
    using Make = std::function<QWidget *(const Key &)>;
    using Update = std::function<void(QWidget *, const Key &)>;

    explicit KeyedChildren(QBoxLayout *layout, int firstIndex = 0)
        : m_layout(layout)
        , m_first(firstIndex)
    {}

    // `make` builds the widget of a new key; `update` (optional) refreshes a kept one.
    void reconcile(const QList<Key> &keys, const Make &make, const Update &update = {})
    {
        QList<Key> order;
        QSet<Key> wanted;
        for (const Key &key : keys) {
            if (wanted.contains(key))
                continue;
            wanted.insert(key);
            order.append(key);
        }
        // Gone keys first, so that their widgets never sit between kept ones.
        for (auto it = m_widgets.begin(); it != m_widgets.end();) {
            if (!wanted.contains(it.key()) || !it.value()) {
                if (QWidget *widget = it.value()) {
                    m_layout->removeWidget(widget);
                    widget->hide();
                    // Later, not now: the change may come from a signal of this very widget.
                    widget->deleteLater();
                }
                it = m_widgets.erase(it);
            } else {
                ++it;
            }
        }
        int index = m_first;
        for (const Key &key : order) {
            QWidget *widget = m_widgets.value(key);
            if (widget) {
                if (update)
                    update(widget, key);
                if (m_layout->indexOf(widget) != index) {
                    m_layout->removeWidget(widget);
                    m_layout->insertWidget(index, widget);
                }
            } else {
                widget = make(key);
                m_widgets.insert(key, widget);
                m_layout->insertWidget(index, widget);
            }
            ++index;
        }
        m_keys = order;
    }

    QWidget *widget(const Key &key) const { return m_widgets.value(key); }
    const QList<Key> &keys() const { return m_keys; }
    int count() const { return int(m_keys.size()); }

private:
    QBoxLayout *m_layout;
    int m_first;
    QHash<Key, QPointer<QWidget>> m_widgets;
    QList<Key> m_keys;
};
