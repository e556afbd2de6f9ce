#include "storageui/StackmereFileList.h"

#include "storageui/StackmereFileRow.h"

#include <QAbstractButton>
#include <QEvent>
#include <QScrollArea>
#include <QSet>

#include <algorithm>

StackmereFileList::StackmereFileList(QScrollArea *scroll, MakeRow make, UpdateRow update, QWidget *parent)
    : QWidget(parent), m_scroll(scroll), m_make(std::move(make)), m_update(std::move(update))
{
    setObjectName(QStringLiteral("fileList"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (m_scroll) {
        m_viewport = m_scroll->viewport();
        m_viewport->installEventFilter(this);
    }
    // A scroll moves the scroll area's content, which holds this list.
    m_content = parent;
    if (parent)
        parent->installEventFilter(this);
}

StackmereFileList::~StackmereFileList()
{
    if (m_viewport)
        m_viewport->removeEventFilter(this);
    if (m_content)
        m_content->removeEventFilter(this);
}

void StackmereFileList::setFiles(const QList<StackmereFile> &files)
{
    // Heights by kind of row, worked out once per list rather than once per file.
    const int heights[2][2] = {{StackmereFileRow::heightFor(false, false), StackmereFileRow::heightFor(false, true)},
                               {StackmereFileRow::heightFor(true, false), StackmereFileRow::heightFor(true, true)}};
    QList<StackmereFile> kept;
    kept.reserve(files.size());
    QSet<QString> seen;
    m_tops.clear();
    m_heights.clear();
    m_tops.reserve(files.size());
    m_heights.reserve(files.size());
    int y = 0;
    for (const StackmereFile &file : files) {
        const QString id = file.id();
        if (seen.contains(id))
            continue;
        seen.insert(id);
        const int h = heights[StackmereFileRow::hasDetailLine(file)][file.locationLabel().has_value()];
        if (!kept.isEmpty())
            y += spacing;
        m_tops.append(y);
        m_heights.append(h);
        y += h;
        kept.append(file);
    }
    m_files = std::move(kept);
    m_total = y;
    // Rows of files that left go aside now; the rest are placed (and refreshed) below.
    for (auto it = m_live.begin(); it != m_live.end();) {
        if (!seen.contains(it.key())) {
            it.value()->hide();
            m_spare.append(it.value());
            it = m_live.erase(it);
        } else {
            ++it;
        }
    }
    m_refreshLive = true;
    setFixedHeight(m_total);
    updateGeometry();
    layoutVisible();
}

void StackmereFileList::refreshRows()
{
    QHash<QString, int> index;
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it)
        index.insert(it.key(), -1);
    for (int i = 0; i < m_files.size() && !index.isEmpty(); ++i) {
        const QString id = m_files.at(i).id();
        if (index.contains(id)) {
            m_update(m_live.value(id), m_files.at(i));
            index.remove(id);
        }
    }
}

QSize StackmereFileList::sizeHint() const
{
    return QSize(400, m_total);
}

void StackmereFileList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutVisible();
}

bool StackmereFileList::eventFilter(QObject *watched, QEvent *event)
{
    // Compared as pointers only: the filtered widgets may be on their way out.
    if ((event->type() == QEvent::Resize && watched == m_viewport)
        || (event->type() == QEvent::Move && watched == m_content))
        layoutVisible();
    return QWidget::eventFilter(watched, event);
}

void StackmereFileList::layoutVisible()
{
    int from = 0;
    int to = -1;
    if (!m_files.isEmpty()) {
        // The viewport in this widget's coordinates, widened by the overscan.
        int top = 0;
        int bottom = m_total;
        if (m_scroll && m_scroll->viewport()->isAncestorOf(this)) {
            const QPoint origin = mapFrom(m_scroll->viewport(), QPoint(0, 0));
            top = origin.y() - overscan;
            bottom = origin.y() + m_scroll->viewport()->height() + overscan;
        }
        // The first row that ends below `top`, the last that starts above `bottom`.
        const auto first = std::lower_bound(m_tops.cbegin(), m_tops.cend(), top);
        from = std::max(0, int(first - m_tops.cbegin()) - 1);
        while (from < m_files.size() && m_tops.at(from) + m_heights.at(from) < top)
            ++from;
        const auto last = std::upper_bound(m_tops.cbegin(), m_tops.cend(), bottom);
        to = int(last - m_tops.cbegin()) - 1;
    }
    const bool refreshLive = std::exchange(m_refreshLive, false);
    QHash<QString, QWidget *> live;
    live.reserve(std::max(0, to - from + 1));
    QList<int> entering;
    for (int i = from; i <= to && i < m_files.size(); ++i) {
        const StackmereFile &file = m_files.at(i);
        const QString id = file.id();
        QWidget *row = m_live.take(id);
        if (!row) {
            entering.append(i);
            continue;
        }
        if (refreshLive)
            m_update(row, file);
        live.insert(id, row);
        row->setGeometry(0, m_tops.at(i), width(), m_heights.at(i));
    }
    // What is left went out of reach: kept aside for the rows coming in.
    for (QWidget *row : std::as_const(m_live)) {
        row->hide();
        m_spare.append(row);
    }
    m_live = std::move(live);
    for (const int i : std::as_const(entering)) {
        const StackmereFile &file = m_files.at(i);
        QWidget *row = nullptr;
        if (!m_spare.isEmpty()) {
            row = m_spare.takeLast();
            m_update(row, file);
        } else {
            row = m_make(file, this);
        }
        m_live.insert(file.id(), row);
        row->setGeometry(0, m_tops.at(i), width(), m_heights.at(i));
        row->show();
    }
    // Tab follows the rows as they stand, whichever widgets they were given.
    if (!entering.isEmpty()) {
        QWidget *previous = nullptr;
        for (int i = from; i <= to && i < m_files.size(); ++i) {
            QWidget *row = m_live.value(m_files.at(i).id());
            if (!row)
                continue;
            QList<QAbstractButton *> buttons = row->findChildren<QAbstractButton *>();
            std::stable_sort(buttons.begin(), buttons.end(), [row](QWidget *a, QWidget *b) {
                return a->mapTo(row, QPoint()).x() < b->mapTo(row, QPoint()).x();
            });
            for (QAbstractButton *button : std::as_const(buttons)) {
                if (button->focusPolicy() == Qt::NoFocus)
                    continue;
                if (previous)
                    QWidget::setTabOrder(previous, button);
                previous = button;
            }
        }
    }
    // Enough spares for a jump to another part of the list; the rest go.
    const qsizetype keep = std::max<qsizetype>(8, m_live.size());
    while (m_spare.size() > keep)
        m_spare.takeFirst()->deleteLater();
}
