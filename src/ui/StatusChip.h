#pragma once

#include "records/SubagentStatus.h"

#include <QWidget>

class QPainter;

// A background task's status as a labelled capsule: the label in caption-2 size,
// semibold, in the status colour, on the status colour at 16 percent opacity.
// Object name "statusChip".
class StatusChip : public QWidget {
    Q_OBJECT
public:
    explicit StatusChip(SubagentStatus state, QWidget *parent = nullptr);

    SubagentStatus state() const { return m_state; }
    void setState(SubagentStatus state);
    QString text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static QFont labelFont();
    // The capsule's size for a status.
    static QSize sizeFor(SubagentStatus state);
    // Draws the chip with its top-left corner at `origin`; returns its size.
    static QSize paint(QPainter &painter, const QPoint &origin, SubagentStatus state, const QPalette &palette);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SubagentStatus m_state;
};
