/*
 * Shows one table as text cells in a scroll area whose height always follows its content, so that
 * only the width can fall short. setTable rebuilds the cells when the content changes and places
 * them in the grid layout and in m_cells under the same row and column. The grid keeps its natural
 * size, and the size hints and the fixed height are read from it. Link clicks in the cells are
 * passed on as the table's own signal.
 */
#include "ui/MarkdownTable.h"

#include "ui/MarkdownView.h"
#include "ui/SelectableText.h"
#include "ui/SidewaysWheel.h"
#include "ui/RoundedFill.h"
#include "ui/Theme.h"

#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>

MarkdownTable::MarkdownTable(QWidget *parent)
    : QScrollArea(parent)
    , m_grid(new RoundedFill(10, [](const QPalette &palette) {
        // The grid carries its own background, so the background scrolls with it.
        return Theme::withOpacity(Theme::quaternary(palette), 0.5);
    }))
{
    setObjectName(QStringLiteral("mdTable"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAttribute(Qt::WA_TranslucentBackground);
    m_grid->setObjectName(QStringLiteral("mdTableGrid"));
    auto *grid = new QGridLayout(m_grid);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    // Holds the grid at its layout's size hint whatever the width of the area, which is what
    // leaves something to scroll. The hidden horizontal bar still keeps the scroll position.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    setWidget(m_grid);
    // setWidget turns the window fill on; the grid paints only its rounded shape, so
    // the corners must stay see-through.
    m_grid->setAutoFillBackground(false);
    viewport()->installEventFilter(this);
}

int MarkdownTable::columnCount(const QStringList &headers, const QList<QStringList> &rows)
{
    // Headers of 2 cells with rows of 3 and 1 give 3. With no cells at all the result is 0.
    qsizetype count = headers.size();
    for (const QStringList &row : rows)
        count = std::max(count, row.size());
    return int(count);
}

void MarkdownTable::setTable(const QStringList &headers, const QList<QStringList> &rows)
{
    // The last test lets the first call through even when the table is empty and so equals the
    // initial members. Afterwards m_cells has at least the header's line, if only one without
    // cells.
    if (headers == m_headers && rows == m_rows && !m_cells.isEmpty())
        return;
    m_headers = headers;
    m_rows = rows;
    auto *grid = static_cast<QGridLayout *>(m_grid->layout());
    for (const QList<SelectableText *> &row : std::as_const(m_cells))
        for (SelectableText *cell : row)
            delete cell;
    m_cells.clear();

    const int columns = columnCount(headers, rows);
    const QFont body = Theme::font(Theme::TextStyle::caption);
    const QFont bold = Theme::font(Theme::TextStyle::caption, true);
    for (int r = 0; r <= rows.size(); ++r) {
        // Row r of the grid is row r - 1 of the data, as the header takes row 0; hence the loop
        // runs up to and including rows.size().
        const QStringList &source = r == 0 ? headers : rows.at(r - 1);
        QList<SelectableText *> line;
        for (int c = 0; c < columns; ++c) {
            auto *cell = new SelectableText(m_grid);
            cell->setObjectName(QStringLiteral("mdTableCell"));
            cell->setFont(r == 0 ? bold : body);
            // Cells keep their lines: a table is scrolled, not squeezed.
            cell->setWordWrap(false);
            cell->setInline(MarkdownView::inlineText(c < source.size() ? source.at(c) : QString()));
            connect(cell, &SelectableText::linkClicked, this, &MarkdownTable::linkClicked);
            grid->addWidget(cell, r, c, Qt::AlignLeft | Qt::AlignTop);
            line.append(cell);
        }
        m_cells.append(line);
    }
    m_grid->adjustSize();
    updateGeometry();
}

SelectableText *MarkdownTable::cell(int row, int column) const
{
    if (row < 0 || row >= m_cells.size() || column < 0 || column >= m_cells.at(row).size())
        return nullptr;
    return m_cells.at(row).at(column);
}

QSize MarkdownTable::sizeHint() const
{
    // The grid's full size replaces the hint of QScrollArea, which is capped and would cut a long
    // table short.
    const QSize content = m_grid->sizeHint();
    return QSize(content.width(), content.height());
}

QSize MarkdownTable::minimumSizeHint() const
{
    // A grid 300 wide asks for at least 60 and scrolls the rest; one 40 wide asks for 40. The
    // height never gives way, as nothing scrolls vertically.
    return QSize(std::min(m_grid->sizeHint().width(), 60), m_grid->sizeHint().height());
}

void MarkdownTable::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // This can cause another resize, but the cells do not wrap, so the grid's height does not
    // depend on the width and the second call changes nothing.
    setFixedHeight(m_grid->sizeHint().height());
}

bool MarkdownTable::eventFilter(QObject *watched, QEvent *event)
{
    // Shift and the wheel scroll sideways; a plain vertical wheel goes on to the list
    // behind (the table has nothing to scroll vertically).
    if (watched == viewport() && event->type() == QEvent::Wheel
        && scrollSideways(horizontalScrollBar(), static_cast<QWheelEvent *>(event)))
        return true;
    // QScrollArea filters the events of its own widget to keep the scroll range in step with the
    // grid's size, so the rest must reach it.
    return QScrollArea::eventFilter(watched, event);
}
