// The streaming indicator: its label and elapsed time, the typing dots, and its
// place in an answer that streams.

#include "ChatUiTestSupport.h"

#include "chat/AmbientCopy.h"
#include "chatui/MessageBubble.h"
#include "chatui/StreamingIndicator.h"
#include "chatui/TabularDigitsLabel.h"
#include "chatui/TypingDots.h"
#include "ui/ReduceMotion.h"
#include "ui/ViewClock.h"

using chatui_test::find;

namespace {
// The start that the indicators here count from. Each test sets its own "now" relative to it.
const QDateTime kStart(QDate(2025, 3, 6), QTime(15, 0));
}  // namespace

TEST(StreamingIndicatorTest, ElapsedTimeShowsFromFifteenSeconds)
{
    // Part seconds are dropped, not rounded: 14,900 ms counts as 14 s and shows nothing, and
    // 15,999 ms still reads 0:15. Minutes are not carried into hours, so 3,605 s is 60 minutes and
    // 5 seconds and reads 60:05.
    const struct {
        qint64 milliseconds;
        std::optional<QString> text;
    } cases[] = {
        {0, std::nullopt},
        {14'900, std::nullopt},
        {15'000, QStringLiteral("· 0:15")},
        {15'999, QStringLiteral("· 0:15")},
        {75'000, QStringLiteral("· 1:15")},
        {3'605'000, QStringLiteral("· 60:05")},
        {-60'000, std::nullopt},  // a start in the future counts as 0
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.milliseconds);
        EXPECT_EQ(StreamingIndicator::elapsedText(kStart, kStart.addMSecs(c.milliseconds)), c.text);
    }
}

TEST(StreamingIndicatorTest, StatusWinsOverTheWorkingLabelUnlessEmpty)
{
    // Records each call of the working label. Three cases and only two calls show that it is not
    // asked when a status text is there.
    QList<std::pair<QDateTime, QDateTime>> asked;
    const StreamingIndicator::WorkingLabel working = [&](const QDateTime &start, const QDateTime &now) {
        asked.append({start, now});
        return QStringLiteral("Reading the files…");
    };
    const QDateTime now = kStart.addSecs(20);
    // No status and an empty status are different values of the optional, yet both must lead to
    // the working label.
    const struct {
        std::optional<QString> status;
        QString label;
    } cases[] = {
        {std::nullopt, QStringLiteral("Reading the files…")},
        {QString(), QStringLiteral("Reading the files…")},
        {QStringLiteral("Stop requested…"), QStringLiteral("Stop requested…")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StreamingIndicator::label(c.status, kStart, now, working), c.label);
    // Stops the test if the count is wrong, as at(0) below needs an entry.
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked.at(0), std::make_pair(kStart, now));
    // Without the engine's labels: the plain fallback.
    EXPECT_EQ(StreamingIndicator::label(std::nullopt, kStart, now, {}), QStringLiteral("Working…"));
}

TEST(StreamingIndicatorTest, EachTickRecomputesLabelAndTimeFromTheClock)
{
    // The environment's now captures this variable by reference, so assigning to it moves the time
    // without any waiting.
    QDateTime now = kStart.addSecs(14);
    ChatViewEnvironment environment;
    environment.now = [&] { return now; };
    // The label switches at 30 s: the first look at 14 s falls before it, and the tick at 31 s
    // after it.
    environment.workingLabel = [](const QDateTime &start, const QDateTime &at) {
        return start.secsTo(at) < 30 ? QStringLiteral("Working…") : QStringLiteral("Still on it…");
    };
    StreamingIndicator indicator(std::nullopt, kStart, &environment);
    indicator.show();
    EXPECT_TRUE(indicator.isTicking());
    EXPECT_EQ(indicator.shownLabel(), QStringLiteral("Working…"));
    EXPECT_EQ(indicator.shownElapsed(), std::nullopt);
    EXPECT_EQ(indicator.accessibleName(), QStringLiteral("Working"));

    now = kStart.addSecs(31);
    // Called by hand, so the test does not depend on a real timer firing.
    indicator.tick();
    EXPECT_EQ(indicator.shownLabel(), QStringLiteral("Still on it…"));
    EXPECT_EQ(indicator.shownElapsed(), QStringLiteral("· 0:31"));
    // A new status shows at once, without another tick.
    indicator.setStatus(QStringLiteral("Stop requested…"));
    EXPECT_EQ(indicator.shownLabel(), QStringLiteral("Stop requested…"));
    indicator.hide();
    EXPECT_FALSE(indicator.isTicking());
}

TEST(StreamingIndicatorTest, TheApplicationsIndicatorRotatesTheShippedWorkingLabels)
{
    // The application's own environment, with only its wall clock held still.
    QDateTime now = kStart;
    ChatViewEnvironment environment = ChatViewEnvironment::standard();
    environment.now = [&] { return now; };
    ManualViewClock clock;
    environment.clock = &clock;
    const AmbientCopy::Labels &shipped = AmbientCopy::labels();
    // If the shipped labels equalled the built-in defaults, the checks below could not tell which
    // of the two the indicator uses.
    ASSERT_NE(shipped, AmbientCopy::defaults());

    StreamingIndicator indicator(std::nullopt, kStart, &environment);
    indicator.show();
    EXPECT_EQ(indicator.shownLabel(), shipped.initial);
    QStringList seen;
    for (int tick = 1; tick <= 8; ++tick) {
        // Lands 10 ms past each interval boundary, so the tick is clearly inside the new interval
        // even though the cast drops a fraction of a millisecond.
        now = kStart.addMSecs(qint64(shipped.intervalMs * tick) + 10);
        indicator.tick();
        EXPECT_EQ(indicator.shownLabel(), AmbientCopy::label(kStart, now, std::nullopt, shipped)) << tick;
        if (!seen.contains(indicator.shownLabel()))
            seen.append(indicator.shownLabel());
    }
    // Calm labels change from one interval to the next; a playful one comes along.
    EXPECT_GE(seen.size(), 5) << seen.join(QStringLiteral(" | ")).toStdString();
    // The calm labels alone could satisfy the count above, so this asks separately that at least
    // one of the labels seen is a playful one.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const QString &l) { return shipped.playful.contains(l); }));
}

TEST(StreamingIndicatorTest, TheElapsedTimeCountsInTabularDigits)
{
    QDateTime now = kStart.addSecs(15);
    ChatViewEnvironment environment;
    environment.now = [&] { return now; };
    StreamingIndicator indicator(std::nullopt, kStart, &environment);
    indicator.show();
    auto *elapsed = find<TabularDigitsLabel>(&indicator, "indicatorElapsed");
    ASSERT_TRUE(elapsed);
    const QFont font = elapsed->font();
    // One position for each character's left edge and a last one for the end of the text, so
    // constLast() is the full width. "· 0:00" has six characters and gives seven positions.
    const QList<qreal> reference = TabularDigitsLabel::positions(font, QStringLiteral("\u00B7 0:00"));
    const QFontMetricsF metrics(font);
    // The widest digit of the font sets the cell that every digit gets. A narrow 1 therefore takes
    // as much room as any other digit.
    qreal widest = 0;
    for (const QChar digit : QStringLiteral("0123456789"))
        widest = std::max(widest, metrics.horizontalAdvance(digit));

    // Every second of a minute, whatever its digits, puts each character in the same place.
    for (const qint64 seconds : {15, 21, 38, 59, 61, 71, 111, 488, 599}) {
        now = kStart.addSecs(seconds);
        indicator.tick();
        SCOPED_TRACE(elapsed->text().toStdString());
        EXPECT_EQ(TabularDigitsLabel::positions(font, elapsed->text()), reference);
        EXPECT_EQ(elapsed->sizeHint(), QSize(int(std::ceil(reference.constLast())), int(std::ceil(metrics.height()))));
    }
    const QList<qreal> at = TabularDigitsLabel::positions(font, QStringLiteral("1:11"));
    // In "1:11" the entries 0, 2 and 3 are digits and entry 1 is the colon. Digits take the widest
    // cell, while the colon keeps its own natural width.
    EXPECT_DOUBLE_EQ(at.at(1) - at.at(0), widest);
    EXPECT_DOUBLE_EQ(at.at(2) - at.at(1), metrics.horizontalAdvance(QLatin1Char(':')));
    EXPECT_DOUBLE_EQ(at.at(4) - at.at(3), widest);
    // Ten minutes and more take one cell more.
    now = kStart.addSecs(600);
    // 600 s reads 10:00, one digit more than 0:00, so the text grows by exactly one digit cell.
    indicator.tick();
    EXPECT_EQ(elapsed->text(), QStringLiteral("\u00B7 10:00"));
    EXPECT_DOUBLE_EQ(TabularDigitsLabel::positions(font, elapsed->text()).constLast(), reference.constLast() + widest);
}

TEST(TypingDotsTest, DotsSwellOneAfterAnotherAndBack)
{
    // Sine in-out: 0.5 − cos(π p) / 2.
    const auto eased = [](double p) { return 0.5 - std::cos(M_PI * p) / 2; };
    // Each dot starts 0.2 s after the one before, swells for 0.6 s and shrinks for 0.6 s. Dot 1 at
    // 0.5 s is 0.3 s into its rise, so it is halfway. Dot 2 at 0.39 s is still at rest, because it
    // starts at 0.4 s, and is full at 1.0 s. Dot 0 is back at rest at 1.2 s and again at 2.4 s.
    const struct {
        double seconds;
        int index;
        double swell;
    } points[] = {
        {0.0, 0, 0.0},        {0.3, 0, eased(0.5)}, {0.6, 0, 1.0},  {0.9, 0, eased(0.5)}, {1.2, 0, 0.0}, {0.2, 1, 0.0},
        {0.5, 1, eased(0.5)}, {0.8, 1, 1.0},        {0.39, 2, 0.0}, {1.0, 2, 1.0},        {2.4, 0, 0.0},
    };
    for (const auto &p : points)
        EXPECT_NEAR(TypingDots::swell(p.seconds, p.index), p.swell, 1e-9) << p.seconds << " dot " << p.index;
    // A resting dot is faint and small but never vanishes; a full swell reaches full opacity and
    // size.
    EXPECT_DOUBLE_EQ(TypingDots::opacity(0), 0.35);
    EXPECT_DOUBLE_EQ(TypingDots::scale(0), 0.6);
    EXPECT_DOUBLE_EQ(TypingDots::opacity(1), 1.0);
    EXPECT_DOUBLE_EQ(TypingDots::scale(1), 1.0);
}

TEST(TypingDotsTest, WithReducedMotionTheDotsStandStillAtFullSize)
{
    // This setting is shared by the whole process. Switching it off again further down is part of
    // the test, and also keeps it from reaching the tests that run later.
    ReduceMotion::shared().setSetting(true);
    ManualViewClock clock;
    TypingDots dots(&clock);
    dots.show();
    EXPECT_FALSE(dots.isAnimating());
    // Time passes while the dots stand still, and the check after motion returns relies on these
    // 0.3 s.
    clock.advance(0.3);
    EXPECT_EQ(dots.swells(), (QList<double>{1, 1, 1}));

    // Turned off while shown: they start moving, from their first appearance.
    ReduceMotion::shared().setSetting(false);
    EXPECT_TRUE(dots.isAnimating());
    // At 0.3 s dot 0 is halfway, at 0.5. Had the count begun when motion was allowed again, it
    // would be at 0.
    EXPECT_NEAR(dots.swells().at(0), TypingDots::swell(0.3, 0), 1e-9);
    dots.hide();
    EXPECT_FALSE(dots.isAnimating());
}

TEST(StreamingIndicatorTest, AnAnswerShowsTheIndicatorOnlyWhileItStreams)
{
    ManualViewClock clock;
    ChatViewEnvironment environment;
    environment.clock = &clock;
    // Held at 16 s after the message's time, which is past the 15 s limit, so the elapsed time
    // shows as 0:16.
    environment.now = [] { return kStart.addSecs(16); };
    ChatMessage message;
    message.id = QStringLiteral("a");
    message.author = ChatAuthor::assistant;
    message.ts = kStart;
    message.isStreaming = true;
    QWidget window;
    auto *bubble = new MessageBubble(message, QStringLiteral("Stop requested…"), 800, QStringLiteral("Atlas"),
                                     std::nullopt, {}, &environment, &window);
    window.show();
    auto *indicator = find<StreamingIndicator>(bubble, "streamingIndicator");
    ASSERT_TRUE(indicator);
    EXPECT_TRUE(indicator->isVisibleTo(bubble));
    EXPECT_EQ(indicator->shownLabel(), QStringLiteral("Stop requested…"));
    EXPECT_EQ(indicator->shownElapsed(), QStringLiteral("· 0:16"));
    // With the status gone the label falls back to the plain one, since this environment sets no
    // workingLabel.
    bubble->setStatus(std::nullopt);
    EXPECT_EQ(indicator->shownLabel(), QStringLiteral("Working…"));

    message.isStreaming = false;
    message.text = QStringLiteral("Done.");
    // The bubble learns of the change through this call; editing the local message alone does not
    // reach it.
    bubble->setMessage(message);
    // The indicator must be gone from the bubble's children as soon as setMessage returns, not
    // merely hidden. The pointer taken above must not be used after this.
    EXPECT_EQ(bubble->findChild<StreamingIndicator *>(), nullptr);
}
