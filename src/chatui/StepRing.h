#pragma once

#include <QTimer>
#include <QWidget>

class ViewClock;

// The spinner of a running tool step: a ring with a gap, 10 × 10, turning once
// every 0.9 s without pause. With reduced motion it stands still.
class StepRing : public QWidget {
    Q_OBJECT
public:
    explicit StepRing(ViewClock *clock = nullptr, QWidget *parent = nullptr);

    // The ring's turn in degrees `seconds` after it was first shown.
    static double angle(double seconds);
    double currentAngle() const;
    bool isSpinning() const { return m_frames.isActive(); }

    QSize sizeHint() const override { return QSize(10, 10); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void follow();

    ViewClock *m_clock;
    double m_shown = -1;
    QTimer m_frames;
};
