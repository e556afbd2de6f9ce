// A message's Copy shows that it copied: the button turns to a check and says
// "Copied" for a moment, then goes back; the menu's Copy says so at the pointer.

#include "ChatUiTestSupport.h"

#include "chatui/MessageBubble.h"
#include "ui/ViewClock.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

using chatui_test::find;

namespace {

// The one wall-clock time that the tests in this namespace run at. It stands still; what moves is
// the separate view clock, which times how long the sign stays.
const QDateTime kNow(QDate(2025, 3, 6), QTime(15, 42));

class CopySignTest : public ::testing::Test {
protected:
    CopySignTest()
    {
        environment.clock = &clock;
        environment.now = [] { return kNow; };
    }
    // Builds a one-minute-old message with a fixed id and text. The window is the bubble's parent
    // and deletes it, so callers must not. It has to be shown too, because isVisible() is false
    // for a child of a hidden window.
    MessageBubble *make(ChatAuthor author)
    {
        ChatMessage m;
        m.id = QStringLiteral("m1");
        m.author = author;
        m.text = QStringLiteral("The ledger balances.");
        m.ts = kNow.addSecs(-60);
        auto *bubble = new MessageBubble(m, std::nullopt, 800, QStringLiteral("Atlas"), std::nullopt, {}, &environment,
                                         &window);
        window.resize(800, 600);
        bubble->setGeometry(0, 0, 800, 400);
        window.show();
        return bubble;
    }

    // The clock and environment are declared before the window, so they are destroyed after it.
    // The bubble was given a pointer to the environment, which points to the clock.
    ManualViewClock clock;
    ChatViewEnvironment environment;
    QWidget window;
};

}  // namespace

TEST_F(CopySignTest, TheCopyButtonShowsACheckForAMomentAfterACopy)
{
    MessageBubble *bubble = make(ChatAuthor::assistant);
    auto *copy = find<QToolButton>(bubble, "copyButton");
    ASSERT_TRUE(copy && copy->isVisible());
    const QImage before = copy->icon().pixmap(16, 16).toImage();
    // Emptied first, so that the text found below can only come from this click.
    QApplication::clipboard()->clear();
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("The ledger balances."));
    EXPECT_TRUE(bubble->showsCopied());
    EXPECT_EQ(copy->accessibleName(), QStringLiteral("Copied"));
    EXPECT_EQ(copy->toolTip(), QStringLiteral("Copied"));
    EXPECT_NE(copy->icon().pixmap(16, 16).toImage(), before);

    // Stops a tenth of a second short of the end, then steps onto it: the sign must still show at
    // the first point and be gone at the second.
    clock.advance(MessageBubble::copiedSignSeconds - 0.1);
    EXPECT_TRUE(bubble->showsCopied());
    clock.advance(0.1);
    EXPECT_FALSE(bubble->showsCopied());
    EXPECT_EQ(copy->accessibleName(), QStringLiteral("Copy message"));
    EXPECT_EQ(copy->icon().pixmap(16, 16).toImage(), before);

    // A second copy shows it again, for its own full moment.
    copy->click();
    // The copies come at 0 s and 1.0 s. The sign still shows at 2.0 s and is gone by 2.5 s, which
    // is 1.5 s after the second copy. A single copy's sign lasting no more than 1.5 s would have
    // ended before 2.0 s, so the second copy must have restarted the time.
    clock.advance(1.0);
    copy->click();
    clock.advance(1.0);
    EXPECT_TRUE(bubble->showsCopied());
    clock.advance(0.5);
    EXPECT_FALSE(bubble->showsCopied());
}

TEST_F(CopySignTest, TheMenusCopyOfASentMessageSaysSo)
{
    MessageBubble *bubble = make(ChatAuthor::user);
    // The caller owns the menu. It is never opened: the action is found by its text and triggered
    // directly.
    std::unique_ptr<QMenu> menu(bubble->makeContextMenu());
    QAction *copy = nullptr;
    for (QAction *a : menu->actions())
        if (a->text() == QStringLiteral("Copy"))
            copy = a;
    ASSERT_TRUE(copy);
    copy->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("The ledger balances."));
    EXPECT_TRUE(bubble->showsCopied());
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Copied"));
    // Steps the whole duration in one go, so the menu's copy is held to the same length as the
    // button's.
    clock.advance(MessageBubble::copiedSignSeconds);
    EXPECT_FALSE(bubble->showsCopied());
}
