// Steering receipts under the user's directions and the queued follow-up chip.

#include "ChatUiTestSupport.h"

#include "chatui/MessageBubble.h"
#include "chatui/QueuedFollowUpChip.h"
#include "chatui/SteerReceiptLabel.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

using chatui_test::find;
using State = SteerReceipt::State;

// Each row is checked twice, once against the static lookOf mapping and once against a label built
// in that state, so a label that stops following the mapping fails too.
TEST(SteerReceiptLabelTest, EachStateHasItsSymbolTextAndColour)
{
    const struct {
        State state;
        const char *symbol;
        const char *text;
        std::optional<Theme::SystemColor> colour;  // none: the secondary style
    } cases[] = {
        {State::sending, "arrow.up.circle", "Sending direction…", std::nullopt},
        {State::received, "arrow.turn.up.left", "Received · applying at the next step", std::nullopt},
        {State::applied, "checkmark.circle.fill", "Applied to the task", Theme::SystemColor::green},
        {State::notApplied, "exclamationmark.circle", "Couldn't apply that direction", Theme::SystemColor::orange},
        {State::unconfirmed, "questionmark.circle", "Direction unconfirmed", Theme::SystemColor::gray},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const SteerReceiptLabel::Look look = SteerReceiptLabel::lookOf(c.state);
        EXPECT_EQ(look.symbol, QString::fromLatin1(c.symbol));
        // The texts hold "…" and "·", which are several bytes each in UTF-8, so fromLatin1 would
        // garble them; the symbol names are plain ASCII.
        EXPECT_EQ(look.text, QString::fromUtf8(c.text));
        SteerReceiptLabel label(c.state);
        EXPECT_EQ(label.shownText(), QString::fromUtf8(c.text));
        // The expected colour is resolved from the label's own palette, so the table needs no
        // fixed RGB values.
        const QColor expected = c.colour ? Theme::systemColor(*c.colour, label.palette())
                                         : Theme::secondary(label.palette());
        EXPECT_EQ(label.shownColour(), expected);
        // WindowText is the role a QLabel draws its text with, so this ties the reported colour to
        // the child that shows the words.
        EXPECT_EQ(find<QLabel>(&label, "steerReceiptText")->palette().color(QPalette::WindowText), expected);
    }
    // Orange and grey tell a refused direction from an unconfirmed one.
    EXPECT_NE(SteerReceiptLabel(State::notApplied).shownColour(), SteerReceiptLabel(State::unconfirmed).shownColour());
}

TEST(SteerReceiptLabelTest, OnlyTheUsersSteeringMessagesShowAReceipt)
{
    // The bubbles receive a pointer to this, so it is declared outside the loop and outlives every
    // window.
    ChatViewEnvironment environment;
    environment.now = [] { return QDateTime::currentDateTime(); };
    // A receipt needs both a user author and a state: the second row lacks the state, the third
    // the author.
    const struct {
        const char *name;
        ChatAuthor author;
        std::optional<State> state;
        bool shown;
    } cases[] = {
        {"user direction", ChatAuthor::user, State::received, true},
        {"plain user message", ChatAuthor::user, std::nullopt, false},
        {"answer with a state", ChatAuthor::assistant, State::applied, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ChatMessage message;
        message.id = QStringLiteral("s");
        message.author = c.author;
        message.text = QStringLiteral("Use the newer numbers");
        message.ts = QDateTime::currentDateTime();
        message.steerState = c.state;
        // As the bubble's parent, the window deletes it at the end of each pass, including after
        // the early continue.
        QWidget window;
        auto *bubble = new MessageBubble(message, std::nullopt, 800, QStringLiteral("Atlas"), std::nullopt, {},
                                         &environment, &window);
        window.show();
        auto *label = bubble->findChild<SteerReceiptLabel *>();
        // A missing label and a hidden one both count as not shown.
        EXPECT_EQ(label != nullptr && label->isVisibleTo(bubble), c.shown);
        if (!c.shown)
            continue;
        // Under the text, above the meta row; it follows the state.
        EXPECT_GT(label->y(), find(bubble, "userBubble")->geometry().bottom());
        // Positions are relative to each widget's parent, so these comparisons rely on a shared
        // coordinate origin.
        EXPECT_LT(label->geometry().bottom(), find(bubble, "metaRow")->y());
        message.steerState = State::applied;
        bubble->setMessage(message);
        // Going from received to applied must update the existing label, not replace it.
        EXPECT_EQ(bubble->findChild<SteerReceiptLabel *>(), label);
        EXPECT_EQ(label->shownText(), QStringLiteral("Applied to the task"));
        message.steerState.reset();
        bubble->setMessage(message);
        // No event loop runs after setMessage, so a label merely hidden or left to deleteLater
        // while still a child would be found here.
        EXPECT_EQ(bubble->findChild<SteerReceiptLabel *>(), nullptr);
    }
}

TEST(QueuedFollowUpChipTest, ShowsTheQueuedTextOnOneCutLineAndCancels)
{
    int cancelled = 0;
    // The callback captures the counter by reference, so the counter is declared before the chip.
    QueuedFollowUpChip chip(QStringLiteral("And the Q4 numbers"), [&] { ++cancelled; });
    chip.show();
    EXPECT_EQ(chip.shownText(), QStringLiteral("Queued: And the Q4 numbers"));
    QTest::mouseClick(chip.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancelled, 1);

    // This text has a line break and is too long for one line, so it exercises both flattening and
    // cutting.
    chip.setText(QStringLiteral("Then compare every region against last year's plan,\nline by line, and flag "
                                "anything more than five percent off"));
    const QString shown = chip.shownText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Queued: Then")));
    // The cut ends in the single character U+2026, not three dots.
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_FALSE(shown.contains(QLatin1Char('\n')));
    auto *text = find<QLabel>(&chip, "queuedFollowUpText");
    EXPECT_LE(text->width(), 180);
    // Plain text keeps Qt from interpreting markup in a queued message.
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    // The cancel button stays inside the chip.
    chip.adjustSize();
    // isVisible also depends on the ancestors, so this needs the earlier chip.show().
    EXPECT_TRUE(chip.cancelButton()->isVisible());
    EXPECT_LE(chip.cancelButton()->geometry().right(), chip.width());
}
