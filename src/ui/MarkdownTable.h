#pragma once

#include <QList>
#include <QScrollArea>
#include <QStringList>
#include <QUrl>

class QGridLayout;
class SelectableText;

// A table block: a grid of cells (the header row bold) on a rounded, faint
// background that belongs to the grid, in an area that scrolls sideways when the
// grid is wider than the space given (wheel, touchpad, or Shift and the wheel).
// There are as many columns as the header or the longest row has cells; missing
// cells are empty. The scroll area shows no scroll bars.
class MarkdownTable : public QScrollArea {
    Q_OBJECT
public:
    explicit MarkdownTable(QWidget *parent = nullptr);

    void setTable(const QStringList &headers, const QList<QStringList> &rows);
    const QStringList &headers() const { return m_headers; }
    const QList<QStringList> &rows() const { return m_rows; }

    static int columnCount(const QStringList &headers, const QList<QStringList> &rows);
    // The cell's view; row 0 is the header row.
    SelectableText *cell(int row, int column) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void linkClicked(const QUrl &url);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QStringList m_headers;
    QList<QStringList> m_rows;
    QWidget *m_grid;
    QList<QList<SelectableText *>> m_cells;
};
