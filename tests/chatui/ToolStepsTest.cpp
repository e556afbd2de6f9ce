// Tool steps: the icon of each state, the header's texts, folding when the answer
// ends and unfolding by click, rows kept by step identity.

#include "ChatUiTestSupport.h"

#include "chatui/MessageBubble.h"
#include "chatui/StepRing.h"
#include "chatui/ToolStepList.h"
#include "chatui/ToolStepRow.h"
#include "ui/ReduceMotion.h"
#include "ui/ViewClock.h"

#include <QAccessible>
#include <QLabel>
#include <QPointer>
#include <QTest>

using chatui_test::find;
using State = ToolStep::State;

namespace {

// Checks the display of tool steps from a single row up to the list inside a message bubble. Steps
// are built by hand and given to a row or list with a live flag; state and flag together decide
// the icon, the header and whether the rows are folded. The list tests then change the steps, or
// end the answer, and check that the same widgets carry on. Time comes from a ManualViewClock that
// moves when a test advances it. ReduceMotion is shared by the whole process, so the test that
// switches it on also switches it off.
ToolStep step(qint64 id, State state, const QString &label, std::optional<QString> summary = std::nullopt)
{
    ToolStep s;
    s.id = id;
    s.seq = id;
    s.tool = QStringLiteral("tool");
    s.label = label;
    s.state = state;
    s.summary = std::move(summary);
    return s;
}

}  // namespace

TEST(ToolStepRowTest, IconForEveryStateLiveAndEnded)
{
    // The live flag matters for running alone: a ring while the answer goes on, an exclamation
    // mark once it has ended. The other four states keep one icon whatever the flag.
    const struct {
        State state;
        bool live;
        const char *icon;
    } cases[] = {
        {State::done, true, "checkmark"},
        {State::done, false, "checkmark"},
        {State::error, true, "xmark"},
        {State::error, false, "xmark"},
        {State::running, true, "ring"},
        {State::running, false, "exclamationmark"},
        {State::waiting, true, "exclamationmark"},
        {State::waiting, false, "exclamationmark"},
        {State::unknown, true, "exclamationmark"},
        {State::unknown, false, "exclamationmark"},
    };
    ManualViewClock clock;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.state) << " live " << c.live);
        EXPECT_EQ(ToolStepRow::iconFor(c.state, c.live), QString::fromLatin1(c.icon));
        // The static mapping and a real row are checked separately, so a row that picked its icon
        // some other way would fail here.
        ToolStepRow row(step(1, c.state, QStringLiteral("Search")), c.live, &clock);
        EXPECT_EQ(row.shownIcon(), QString::fromLatin1(c.icon));
        // std::string makes this a comparison of text; two char pointers would compare addresses.
        // A StepRing child may exist in the live running case alone.
        EXPECT_EQ(row.findChild<StepRing *>() != nullptr, c.icon == std::string("ring"));
        EXPECT_EQ(row.accessibleName(), step(1, c.state, QStringLiteral("Search")).statusLine(c.live));
    }
}

TEST(ToolStepRowTest, SummaryFollowsAMiddleDotAndOutlastsALongLabel)
{
    ManualViewClock clock;
    ToolStepRow plain(step(1, State::done, QStringLiteral("Read file")), false, &clock);
    // No summary reads as an empty string, with no dot left behind.
    EXPECT_EQ(plain.shownSummary(), QString());
    EXPECT_EQ(plain.shownLabel(), QStringLiteral("Read file"));

    const QString longLabel = QStringLiteral(
        "Searching the quarterly reports folder for every spreadsheet named after a region");
    ToolStepRow row(step(2, State::done, longLabel, QStringLiteral("3 results")), false, &clock);
    // 260 pixels are too few for this label and its summary. The shortened text is read after
    // show() and settle(), when the row has its final layout.
    row.resize(260, row.sizeHint().height());
    row.show();
    settle();
    EXPECT_EQ(row.shownSummary(), QStringLiteral("· 3 results"));
    EXPECT_NE(row.shownLabel(), longLabel);
    // U+2026 is the ellipsis. It sits in the middle, so both the first and the last word of the
    // label can still be read.
    EXPECT_TRUE(row.shownLabel().contains(QChar(0x2026)));
    EXPECT_TRUE(row.shownLabel().startsWith(QStringLiteral("Search")));
    EXPECT_TRUE(row.shownLabel().endsWith(QStringLiteral("region")));
    auto *summary = find<QLabel>(&row, "toolStepSummary");
    // The label is the part that gives up width: the summary gets at least the width it asks for
    // and ends inside the row.
    EXPECT_GE(summary->width(), summary->sizeHint().width());
    EXPECT_LE(summary->geometry().right(), row.width());
}

TEST(ToolStepListTest, HeaderSummarisesTheStepsAndNeedsForAttention)
{
    // Error and waiting both count as needing attention. The wording follows two separate numbers:
    // one step of two gives "2 steps" with "needs", two of three give "3 steps" with "need".
    const struct {
        QList<ToolStep> steps;
        const char *text;
        const char *icon;
    } cases[] = {
        {{step(1, State::done, QStringLiteral("a"))}, "1 step", "checkmark.circle"},
        {{step(1, State::done, QStringLiteral("a")), step(2, State::error, QStringLiteral("b"))},
         "2 steps · 1 needs attention",
         "exclamationmark.circle"},
        {{step(1, State::waiting, QStringLiteral("a")), step(2, State::waiting, QStringLiteral("b")),
          step(3, State::done, QStringLiteral("c"))},
         "3 steps · 2 need attention",
         "exclamationmark.circle"},
        {{step(1, State::done, QStringLiteral("a")), step(2, State::done, QStringLiteral("b"))},
         "2 steps",
         "checkmark.circle"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ToolStepList list(c.steps, false);
        EXPECT_EQ(list.header()->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(list.header()->iconName(), QString::fromLatin1(c.icon));
        EXPECT_EQ(list.header()->accessibleName(), QString::fromUtf8(c.text));
    }
}

TEST(ToolStepListTest, LiveRowsFoldIntoTheHeaderAndAClickUnfoldsThem)
{
    ManualViewClock clock;
    QList<ToolStep> steps = {step(1, State::done, QStringLiteral("Read the report"), QStringLiteral("12 pages")),
                             step(2, State::running, QStringLiteral("Search the web"))};
    ToolStepList list(steps, true, &clock);
    list.show();
    // A live list shows its rows without a header above them.
    EXPECT_FALSE(list.header()->isVisible());
    EXPECT_TRUE(list.rowsShown());
    // The QPointer turns null if the row is deleted, so a new row that happened to get the same
    // address could not pass the comparison below.
    QPointer<QWidget> first = list.row(1);
    ASSERT_TRUE(first);

    // A replaced step (same id) updates in place; a new one gets a row.
    steps[1].state = State::error;
    steps.append(step(3, State::running, QStringLiteral("Write the summary")));
    list.setSteps(steps, true);
    settle();
    EXPECT_EQ(list.row(1), first.data());
    EXPECT_EQ(static_cast<ToolStepRow *>(list.row(2))->shownIcon(), QStringLiteral("xmark"));
    ASSERT_TRUE(list.row(3));

    // The answer ends: the header shows, the rows fold, the running step is unconfirmed.
    list.setSteps(steps, false);
    EXPECT_TRUE(list.header()->isVisible());
    EXPECT_FALSE(list.rowsShown());
    // Only the error of step 2 is counted. Step 3 was still running when the answer ended; its row
    // changes to an exclamation mark but it does not raise the number to 2.
    EXPECT_EQ(list.header()->text(), QStringLiteral("3 steps · 1 needs attention"));
    EXPECT_EQ(list.header()->toolTip(), QStringLiteral("Show what the Tovrin did"));
    EXPECT_EQ(static_cast<ToolStepRow *>(list.row(3))->shownIcon(), QStringLiteral("exclamationmark"));

    QTest::mouseClick(list.header(), Qt::LeftButton);
    EXPECT_TRUE(list.expanded());
    EXPECT_TRUE(list.rowsShown());
    EXPECT_TRUE(list.header()->expanded());
    EXPECT_EQ(list.header()->toolTip(), QStringLiteral("Hide steps"));
    // Queried once and read after both clicks, so the value has to follow the header's state and
    // not the moment of the query.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(list.header());
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("Expanded"));
    // Anywhere in the header counts, the gaps included.
    QTest::mouseClick(list.header(), Qt::LeftButton, {}, QPoint(list.header()->width() - 2, 2));
    EXPECT_FALSE(list.expanded());
    EXPECT_FALSE(list.rowsShown());
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("Collapsed"));
}

TEST(ToolStepListTest, AnAnswersStepsFoldWhenItEndsAndKeepTheirExpandedState)
{
    ManualViewClock clock;
    ChatViewEnvironment environment;
    environment.clock = &clock;
    ChatMessage message;
    message.id = QStringLiteral("a");
    message.author = ChatAuthor::assistant;
    message.ts = QDateTime::currentDateTime();
    message.isStreaming = true;
    message.toolSteps = {step(1, State::running, QStringLiteral("Search"))};
    // Declared after the clock and the environment, so the window and the bubble inside it are
    // destroyed first.
    QWidget window;
    auto *bubble = new MessageBubble(message, std::nullopt, 800, QStringLiteral("Atlas"), std::nullopt, {},
                                     &environment, &window);
    window.show();
    auto *list = find<ToolStepList>(bubble, "toolStepList");
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->live());

    message.isStreaming = false;
    message.text = QStringLiteral("Done");
    message.toolSteps[0].state = State::done;
    bubble->setMessage(message);
    // The list must survive setMessage(): a rebuilt one would lose the unfolded state, and the
    // pointer used below would dangle.
    EXPECT_EQ(bubble->findChild<ToolStepList *>(), list);
    EXPECT_FALSE(list->live());
    EXPECT_FALSE(list->rowsShown());
    // Unfolded by hand after the end. The next setMessage() brings new text with the list still
    // not live, and that must not fold it a second time.
    list->toggle();
    message.text = QStringLiteral("Done, and more");
    bubble->setMessage(message);
    EXPECT_TRUE(list->expanded());
    EXPECT_TRUE(list->rowsShown());
}

TEST(StepRingTest, TurnsOncePerNineTenthsOfASecondUnlessMotionIsReduced)
{
    // One turn takes 0.9 seconds: 0.45 is half a turn, 180 degrees, and 1.125 is one and a quarter
    // turns, which wraps to 90.
    EXPECT_DOUBLE_EQ(StepRing::angle(0), 0);
    EXPECT_NEAR(StepRing::angle(0.45), 180, 1e-9);
    EXPECT_NEAR(StepRing::angle(1.125), 90, 1e-9);

    ManualViewClock clock;
    StepRing ring(&clock);
    ring.show();
    EXPECT_TRUE(ring.isSpinning());
    // A quarter of 0.9 seconds, hence 90 degrees.
    clock.advance(0.225);
    EXPECT_NEAR(ring.currentAngle(), 90, 1e-9);

    // The ring is already showing, so it has to react to the change itself: it stops at angle 0,
    // and turns again once the setting is off.
    ReduceMotion::shared().setSetting(true);
    EXPECT_FALSE(ring.isSpinning());
    EXPECT_EQ(ring.currentAngle(), 0);
    ReduceMotion::shared().setSetting(false);
    EXPECT_TRUE(ring.isSpinning());
}
