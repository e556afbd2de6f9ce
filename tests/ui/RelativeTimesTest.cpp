// The shared clock of relative times: when it wakes, and that it does not while
// nothing relative is on screen.

#include "ui/RelativeTimes.h"
#include "ui/ViewClock.h"

#include "support/Async.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QDateTime kStart(QDate(2026, 12, 18), QTime(3, 0), Qt::UTC);

class RelativeTimesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        times = std::make_unique<RelativeTimes>(&clock, [this] { return wall(); });
        view = std::make_unique<QWidget>();
        times->follow(view.get(), [this] {
            ++refreshes;
            seen = times->now();
        });
    }
    QDateTime wall() const { return kStart.addMSecs(qRound64((clock.now() - 1000.0) * 1000.0)); }

    ManualViewClock clock;
    std::unique_ptr<RelativeTimes> times;
    std::unique_ptr<QWidget> view;
    int refreshes = 0;
    QDateTime seen;
};

TEST_F(RelativeTimesTest, WakesEachSecondUnderAMinuteThenEachMinuteAtTheTextsChange)
{
    view->show();
    refreshes = 0;
    // Shown 10.5 seconds after the moment: the text turns at 11 s, 12 s, … .
    times->setMoment(view.get(), kStart.addMSecs(-10'500));
    ASSERT_TRUE(times->isTicking());
    clock.advance(0.4);
    EXPECT_EQ(refreshes, 0);
    clock.advance(0.1);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(seen, kStart.addMSecs(500));
    clock.advance(48.0);  // 59 s old
    EXPECT_EQ(refreshes, 49);
    clock.advance(1.0);  // a minute: from here once a minute, when the minutes turn
    EXPECT_EQ(refreshes, 50);
    clock.advance(59.9);
    EXPECT_EQ(refreshes, 50);
    clock.advance(0.1);
    EXPECT_EQ(refreshes, 51);
    clock.advance(600.0);
    EXPECT_EQ(refreshes, 61);
    EXPECT_EQ(times->now(), wall());

    // A moment ahead counts down: its text turns just after each whole second.
    times->setMoment(view.get(), wall().addMSecs(5'000));
    const int before = refreshes;
    clock.advance(0.001);
    EXPECT_EQ(refreshes, before + 1);
    clock.advance(0.999);
    EXPECT_EQ(refreshes, before + 1);
    clock.advance(0.001);
    EXPECT_EQ(refreshes, before + 2);
}

TEST_F(RelativeTimesTest, NothingWakesWhileNoShownViewHasAMoment)
{
    // Not on screen: no wake-ups, whatever it shows.
    times->setMoment(view.get(), kStart);
    EXPECT_FALSE(times->isTicking());
    clock.advance(120);
    EXPECT_EQ(times->wakeUps(), 0);

    // Shown: drawn again at once (it may have changed while hidden), then ticking.
    view->show();
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(times->isTicking());
    clock.advance(60);
    EXPECT_EQ(times->wakeUps(), 1);

    // Hidden again, or showing nothing relative, or gone: the clock sleeps for good.
    view->hide();
    EXPECT_FALSE(times->isTicking());
    EXPECT_EQ(clock.pendingWaits(), 0);
    view->show();
    times->setMoment(view.get(), std::nullopt);
    EXPECT_FALSE(times->isTicking());
    times->setMoment(view.get(), wall());
    EXPECT_TRUE(times->isTicking());
    view.reset();
    EXPECT_FALSE(times->isTicking());
    const int wakeUps = times->wakeUps();
    clock.advance(3600);
    EXPECT_EQ(times->wakeUps(), wakeUps);
    EXPECT_EQ(clock.pendingWaits(), 0);
}

TEST_F(RelativeTimesTest, AViewDrawnASecondLaterRedrawsTheOthersAgainstTheSameMoment)
{
    QWidget other;
    int otherRefreshes = 0;
    times->follow(&other, [&] { ++otherRefreshes; });
    view->show();
    other.show();
    refreshes = 0;
    otherRefreshes = 0;
    const QDateTime first = times->now();
    // Within the second, every view reads the same moment.
    clock.advance(0.9);
    EXPECT_EQ(times->now(), first);
    // Later, the reader gets the new moment and everything on screen is drawn against it.
    clock.advance(0.2);
    const QDateTime later = times->now();
    EXPECT_EQ(later, wall());
    ASSERT_TRUE(waitUntil([&] { return refreshes > 0 && otherRefreshes > 0; }));
    EXPECT_EQ(seen, later);
}

}  // namespace
