#pragma once

#include "records/ToolStep.h"

#include <QWidget>

class QLabel;
class StepRing;
class ViewClock;

// One tool step: its state icon (a spinning ring while it runs in a live answer),
// its label on one line cut in the middle when too long, and "· summary" when
// there is one, which keeps its whole width before the label gives any up.
class ToolStepRow : public QWidget {
    Q_OBJECT
public:
    ToolStepRow(ToolStep step, bool live, ViewClock *clock = nullptr, QWidget *parent = nullptr);

    void setStep(const ToolStep &step, bool live);
    const ToolStep &step() const { return m_step; }

    // The icon of a state: a symbol name, or "ring" for the spinner.
    static QString iconFor(ToolStep::State state, bool live);
    QString shownIcon() const { return m_icon; }
    QString shownLabel() const;
    QString shownSummary() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void elide();

    ToolStep m_step;
    bool m_live;
    ViewClock *m_clock;
    QString m_icon;
    QWidget *m_iconFrame = nullptr;
    QLabel *m_symbol = nullptr;
    StepRing *m_ring = nullptr;
    QLabel *m_label = nullptr;
    QLabel *m_summary = nullptr;
};
