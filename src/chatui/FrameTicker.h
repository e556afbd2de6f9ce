#pragma once

#include <QAbstractAnimation>

#include <functional>

// An animation without end that calls back at every tick of the application's
// animation timer (once per display frame). Views that redraw on their own timeline
// tick with every other animation, so that their changes reach the screen together,
// in one frame, instead of each in frames of its own.
class FrameTicker : public QAbstractAnimation {
public:
    FrameTicker(std::function<void()> tick, QObject *parent)
        : QAbstractAnimation(parent)
        , m_tick(std::move(tick))
    {}
    int duration() const override { return -1; }
    bool isRunning() const { return state() == QAbstractAnimation::Running; }

protected:
    void updateCurrentTime(int) override { m_tick(); }

private:
    std::function<void()> m_tick;
};
