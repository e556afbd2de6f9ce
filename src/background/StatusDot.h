#pragma once

#include "records/SubagentStatus.h"

#include <QWidget>

class QPainter;

// A background task's status as a filled circle of 9 × 9 points in the status colour.
// Object name "statusDot".
class StatusDot : public QWidget {
    Q_OBJECT
public:
    static constexpr int diameter = 9;

    explicit StatusDot(SubagentStatus state, QWidget *parent = nullptr);

    SubagentStatus state() const { return m_state; }
    void setState(SubagentStatus state);

    QSize sizeHint() const override { return QSize(diameter, diameter); }

    // Draws the dot centred in `rect`.
    static void paint(QPainter &painter, const QRectF &rect, SubagentStatus state, const QPalette &palette);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SubagentStatus m_state;
};
