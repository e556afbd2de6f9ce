#pragma once

#include <QStringList>
#include <QWidget>

// A row of mutually exclusive segments in a rounded track, the selected one raised:
// the tab picker of the storage window. Keyboard: left and right move the selection.
// A screen reader finds a tab list with one tab per segment, the current one selected.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(QWidget *parent = nullptr);

    void setSegments(const QStringList &labels);
    const QStringList &segments() const { return m_labels; }
    int count() const { return int(m_labels.size()); }
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    // Selects a segment as a click does (emits activated).
    void activate(int index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user picked a segment.
    void activated(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    friend class SegmentedControlAccessible;
    QRectF segmentRect(int index) const;
    int segmentAt(const QPoint &point) const;

    QStringList m_labels;
    int m_current = 0;
    int m_hovered = -1;
};
