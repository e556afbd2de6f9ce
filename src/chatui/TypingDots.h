#pragma once

#include <QElapsedTimer>
#include <QWidget>

class FrameTicker;

class ViewClock;

// Three dots that swell and fade one after another while an answer is being
// written: each goes from 35 % opacity at 0.6 of its size to full and back, 0.6 s
// each way, the second and third 0.2 s and 0.4 s behind the first. With reduced
// motion the dots stand still at full size and opacity.
class TypingDots : public QWidget {
    Q_OBJECT
public:
    explicit TypingDots(ViewClock *clock = nullptr, QWidget *parent = nullptr);

    // How far dot `index` is into its swell (0 resting, 1 full) `seconds` after the
    // dots appeared.
    static double swell(double seconds, int index);
    static double opacity(double swell) { return 0.35 + 0.65 * swell; }
    static double scale(double swell) { return 0.6 + 0.4 * swell; }

    // The swell of each dot now (all 1 with reduced motion).
    QList<double> swells() const;
    bool isAnimating() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void follow();

    ViewClock *m_clock;
    double m_appeared = -1;
    // Redraws about 30 times a second, on the ticks of the application's animation
    // timer, so that the dots change in the same frames as the streaming text.
    FrameTicker *m_frames;
    QElapsedTimer m_sinceDrawn;
};
