#pragma once

#include "records/ToolStep.h"
#include "ui/KeyedChildren.h"

#include <QAbstractButton>
#include <QList>
#include <QVariantAnimation>
#include <QWidget>

class QVBoxLayout;
class ViewClock;

// The header of a finished answer's tool steps: a check mark or an exclamation
// mark in a circle, the summary ("3 steps · 1 needs attention") and a chevron that
// turns when the rows show. Its whole rectangle takes clicks.
class ToolStepHeader : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToolStepHeader(QWidget *parent = nullptr);

    void setSteps(const QList<ToolStep> &steps);
    // Turns the chevron, over 0.2 s when `animated`.
    void setExpanded(bool expanded, bool animated = false);
    bool expanded() const { return m_expanded; }
    QString iconName() const;
    // "Expanded" or "Collapsed", for assistive technologies.
    QString accessibleValue() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<ToolStep> m_steps;
    bool m_expanded = false;
    qreal m_turn = 0;  // the chevron's turn in degrees
    QVariantAnimation m_turning;
};

// The tool steps of an answer. While the answer streams every step shows as a row
// (a running one spinning); once it has ended the list folds into its header, and
// a click on the header shows or hides the rows. A step keeps its row while its
// identifier stays, so a replaced step updates in place.
class ToolStepList : public QWidget {
    Q_OBJECT
public:
    ToolStepList(QList<ToolStep> steps, bool live, ViewClock *clock = nullptr, QWidget *parent = nullptr);

    void setSteps(const QList<ToolStep> &steps, bool live);
    const QList<ToolStep> &steps() const { return m_steps; }
    bool live() const { return m_live; }
    bool expanded() const { return m_expanded; }
    // The user's click on the header: shows or hides the rows, animated.
    void toggle();
    // Shows or hides the rows at once (a row coming back as the user left it).
    void setExpanded(bool expanded);

    ToolStepHeader *header() const { return m_header; }
    QWidget *row(qint64 stepId) const { return m_rows.widget(stepId); }
    bool rowsShown() const;

signals:
    // The user showed or hid the rows.
    void toggled(bool expanded);

private:
    void refresh();

    QList<ToolStep> m_steps;
    bool m_live;
    bool m_expanded = false;
    ViewClock *m_clock;
    QVBoxLayout *m_layout;
    ToolStepHeader *m_header;
    QWidget *m_rowsBox;
    KeyedChildren<qint64> m_rows;
};
