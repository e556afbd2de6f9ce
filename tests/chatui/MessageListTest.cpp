// The message list: which rows exist, the scroll rules and the near-bottom limit
// in a real scroll area.

#include "ChatScreenFixture.h"

#include "chatui/ApprovalCard.h"
#include "chatui/MessageBubble.h"
#include "chat/ChatTurnStage.h"

#include <QScreen>
#include <QScrollBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace chatui_test;

namespace {

// Puts the list `distance` points above its bottom and lets the layout settle there.
void placeAbove(ChatMessageList &list, int distance)
{
    // A scroll still following the content would move it again.
    ASSERT_TRUE(waitUntil([&] { return !list.isScrollAnimating(); }));
    QScrollBar *bar = list.verticalScrollBar();
    // Moving the bar can bring new rows into being, and their real heights can change the maximum,
    // which puts the list at another distance than the one asked for. Setting the value again
    // after each relayout closes in on the target; eight rounds bound the attempt.
    for (int i = 0; i < 8; ++i) {
        bar->setValue(bar->maximum() - distance);
        list.relayout();
        if (bar->value() == bar->maximum() - distance)
            break;
    }
    // A failed ASSERT leaves only this helper. The calling test goes on, with the failure
    // recorded.
    ASSERT_EQ(bar->value(), bar->maximum() - distance);
    // The same distance measured from the content: at 140 the content must end 140 points below
    // the lower edge of the viewport. This ties the bar's numbers to the geometry of the list.
    ASSERT_DOUBLE_EQ(list.contentBottomY() - list.viewportHeight(), distance);
}

// Counts the events of one type a widget receives.
class EventCounter : public QObject {
public:
    // The count belongs to the caller and must outlive this object. Qt removes the filter when the
    // counter is destroyed, so a counter on the stack needs no clean-up.
    EventCounter(QObject *target, QEvent::Type type, int *count)
        : m_type(type)
        , m_count(count)
    {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == m_type)
            ++*m_count;
        // Returning false passes the event on to its target. Returning true would swallow the
        // paint events that are being counted.
        return false;
    }

private:
    QEvent::Type m_type;
    int *m_count;
};

}  // namespace

TEST_F(ChatScreenFixture, OnlyRowsNearTheViewportExistAndUnchangedRowsKeepTheirWidgets)
{
    // The transcript is set before the screen is built, so the list opens with all 3000 messages,
    // m0 to m2999, and has to choose which rows to make.
    vm->setMessages(transcript(3000));
    screen(QSize(800, 600));
    ChatMessageList *list = view->messageList();
    // The two limits differ: liveRowCount() is the number of rows with widgets now, rowsMade() a
    // running total that also includes rows already dropped. Together they show that opening at
    // the bottom didn't build its way down from the top.
    EXPECT_LT(list->liveRowCount(), 40);
    EXPECT_LT(list->rowsMade(), 60);
    EXPECT_EQ(list->bubble(QStringLiteral("m0")), nullptr) << "the top of a long chat has no widgets";
    ASSERT_NE(list->bubble(QStringLiteral("m2999")), nullptr) << "a chat opens at its newest message";

    // Remembers the widgets of the messages just before the last one. Not all nine need to be near
    // enough to the viewport to have one, so missing ones are skipped, and the assertion below
    // makes sure that something is left to compare.
    QHash<QString, MessageBubble *> before;
    for (int i = 2990; i < 2999; ++i)
        if (MessageBubble *b = list->bubble(QStringLiteral("m%1").arg(i)))
            before.insert(QStringLiteral("m%1").arg(i), b);
    ASSERT_FALSE(before.isEmpty());
    const int made = list->rowsMade();

    // A change to the last message touches its row alone.
    ChatMessage last = vm->messages().constLast();
    last.text += QStringLiteral(" And one more line.");
    QList<ChatMessage> all = vm->messages();
    all.last() = last;
    // Through the model's in-place update path: a streamed chunk.
    ChatTurnStage(*vm).setIsStreaming(false);
    vm->setMessages(all);  // a reset keeps widgets of identifiers that stay
    for (auto it = before.constBegin(); it != before.constEnd(); ++it)
        EXPECT_EQ(list->bubble(it.key()), it.value()) << it.key().toStdString();
    // The total stays the same even for the last row, whose text did change: its existing widget
    // takes the new text instead of being replaced.
    EXPECT_EQ(list->rowsMade(), made);

    // Scrolling to the top makes rows there and lets the bottom ones go (once the
    // list has finished following the changed last message).
    ASSERT_TRUE(waitUntil([&] { return !list->isScrollAnimating(); }));
    list->verticalScrollBar()->setValue(0);
    settle();
    EXPECT_NE(list->bubble(QStringLiteral("m0")), nullptr);
    // The newest message had a widget a moment ago. Its absence now shows that rows are released
    // when they leave the neighbourhood of the viewport, which keeps the live count bounded while
    // scrolling.
    EXPECT_EQ(list->bubble(QStringLiteral("m2999")), nullptr);
    EXPECT_LT(list->liveRowCount(), 40);
}

TEST_F(ChatScreenFixture, TheScrollBarOnScreenFollowsItsPosition)
{
    // The scroll bar skips repainting for moves its slider does not show; what is on
    // screen must still be what a fresh paint draws, after small moves and large.
    vm->setMessages(transcript(3000));
    screen(QSize(800, 600));
    ChatMessageList *list = view->messageList();
    QScrollBar *bar = list->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return !list->isScrollAnimating(); }));
    settle();
    // Grabs the part of the window that the scroll bar covers from the screen itself. Rendering
    // the widget into an image would paint it afresh and so hide a repaint that was wrongly
    // skipped.
    const auto onScreen = [&] {
        const QRect area(bar->mapTo(view->window(), QPoint()), bar->size());
        return view->window()
            ->screen()
            ->grabWindow(view->window()->winId(), area.x(), area.y(), area.width(), area.height())
            .toImage();
    };
    // Each move is relative to the position the previous one left, starting from the bottom. With
    // 3000 messages a move of 3 shifts the slider by less than a pixel, and two in a row show
    // whether such small moves add up properly. The large ones must redraw it, and the final 5
    // goes the other way.
    const int moves[] = {-3, -3, -40, -2000, -bar->maximum() / 2, 5};
    for (const int move : moves) {
        bar->setValue(bar->value() + move);
        settle();
        // The order matters: first what the normal update left on screen, then a forced repaint,
        // then a second grab. If a needed repaint had been skipped, the two pictures would differ.
        const QImage shown = onScreen();
        bar->repaint();
        EXPECT_EQ(shown, onScreen()) << "after a move of " << move;
    }
    // To either end.
    for (const int end : {bar->minimum(), bar->maximum()}) {
        bar->setValue(end);
        settle();
        const QImage shown = onScreen();
        bar->repaint();
        EXPECT_EQ(shown, onScreen()) << "at " << end;
    }
}

TEST_F(ChatScreenFixture, NearBottomIsStrictlyLessThan140)
{
    vm->setMessages(transcript(60));
    screen(QSize(800, 600));
    ChatMessageList *list = view->messageList();
    struct Case {
        int distance;
        bool scrolls;
    };
    // 139 and 140 sit on either side of the limit, so replacing the strict comparison with "at
    // most" would fail the second case. 0 and 400 are plain cases well inside and well outside.
    for (const Case c : {Case{139, true}, Case{140, false}, Case{0, true}, Case{400, false}}) {
        SCOPED_TRACE(c.distance);
        placeAbove(*list, c.distance);
        EXPECT_EQ(list->isNearBottom(), c.scrolls);
        const int before = list->scrollsStarted();
        // The distance is part of the status, so the text differs in each round and the view model
        // sees a real change each time.
        ChatTurnStage(*vm).setStatus(QStringLiteral("Reading %1").arg(c.distance));
        // Read directly after the change: a status update starts exactly one scroll when the list
        // is near the bottom and none otherwise, without any delay.
        EXPECT_EQ(list->scrollsStarted(), before + (c.scrolls ? 1 : 0));
        if (c.scrolls) {
            EXPECT_TRUE(
                waitUntil([&] { return list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum(); }));
        }
    }
}

// Each case starts from a fresh view, places the list near to or far from the bottom, makes one
// change, and counts the scrolls that change started.
TEST_F(ChatScreenFixture, ScrollRules)
{
    struct Case {
        const char *name;
        // Near means 50 points above the bottom and far means 600, on either side of the limit of
        // 140.
        bool near;
        std::function<void(ChatScreenFixture &)> change;
        double wait;  // seconds of view time before the scroll; 0: at once
        int scrolls;
    };
    // Works on a copy of the messages and sets the whole list again. The identifiers stay the
    // same, so this counts as a change to the last message and not as a new one.
    const auto appendText = [](ChatScreenFixture &f) {
        QList<ChatMessage> all = f.vm->messages();
        all.last().text += QStringLiteral(" more");
        f.vm->setMessages(all);
    };
    // Two groups of rules. Growing text, a new status and the end of an answer follow only a
    // reader who is already near the bottom. A new message, a new approval, focus in the composer
    // and a loaded history scroll down even from 600 points away.
    const Case cases[] = {
        {"last text, near", true, appendText, 0, 1},
        {"last text, far", false, appendText, 0, 0},
        {"status, far", false, [](ChatScreenFixture &f) { ChatTurnStage(*f.vm).setStatus(QStringLiteral("Thinking")); },
         0, 0},
        {"new message, far", false,
         [](ChatScreenFixture &f) {
             QList<ChatMessage> all = f.vm->messages();
             all.append(textMessage(QStringLiteral("new"), ChatAuthor::user, QStringLiteral("hi")));
             f.vm->setMessages(all);
         },
         0, 1},
        {"new approval, far", false,
         [](ChatScreenFixture &f) {
             PendingApproval a;
             a.id = QUuid::createUuid();
             a.toolName = QStringLiteral("send_email");
             f.vm->setPendingApprovals({a});
         },
         0, 1},
        {"answer ends, near", true, [](ChatScreenFixture &f) { ChatTurnStage(*f.vm).setIsStreaming(false); }, 0.8, 1},
        {"answer ends, far", false, [](ChatScreenFixture &f) { ChatTurnStage(*f.vm).setIsStreaming(false); }, 0.8, 0},
        {"composer focused, far", false, [](ChatScreenFixture &f) { f.view->setInputFocused(true); }, 0.3, 1},
        {"history loaded, far", false, [](ChatScreenFixture &f) { f.vm->setIsLoadingHistory(false); }, 0.06, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left in the view model before the new view is built.
        // Dropping the old view also drops its scroll count and any scroll it was still waiting to
        // start.
        vm->setPendingApprovals({});
        vm->setMessages(transcript(60));
        ChatTurnStage(*vm).setStatus(std::nullopt);
        view.reset();
        screen(QSize(800, 600));
        // The starting state is the opposite of what the cases set: streaming and loading on,
        // focus off. Without this, setIsStreaming(false), for example, would change nothing and
        // the case would test nothing.
        ChatTurnStage(*vm).setIsStreaming(true);
        vm->setIsLoadingHistory(true);
        view->setInputFocused(false);
        ChatMessageList *list = view->messageList();
        placeAbove(*list, c.near ? 50 : 600);
        // Taken after the list is placed, so scrolls from opening the screen or from the set-up
        // aren't counted.
        const int before = list->scrollsStarted();
        c.change(*this);
        // A delayed rule is checked on both sides of its moment. For the end of an answer nothing
        // may start at once or at 0.79 seconds, and the scroll comes with the last hundredth, at
        // 0.80. A far list goes through the same steps and ends with no scroll.
        if (c.wait > 0) {
            EXPECT_EQ(list->scrollsStarted(), before) << "nothing before the wait";
            clock.advance(c.wait - 0.01);
            EXPECT_EQ(list->scrollsStarted(), before);
            clock.advance(0.01);
        }
        EXPECT_EQ(list->scrollsStarted() - before, c.scrolls);
    }
}

TEST_F(ChatScreenFixture, HistoryLoadEndScrollsTwiceWithoutAnimation)
{
    vm->setMessages(transcript(60));
    vm->setIsLoadingHistory(true);
    screen(QSize(800, 600));
    ChatMessageList *list = view->messageList();
    placeAbove(*list, 600);
    const int before = list->scrollsStarted();
    vm->setIsLoadingHistory(false);
    clock.advance(0.06);
    EXPECT_EQ(list->scrollsStarted(), before + 1);
    // No animation is running and the bar is already at its maximum on the next line, without any
    // waiting: this scroll jumps.
    EXPECT_FALSE(list->isScrollAnimating());
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
    // Moves the list away again. Otherwise it would still be at the bottom, and the position check
    // at the end would pass without a second scroll.
    placeAbove(*list, 600);
    // The second scroll is due 0.15 seconds after the first. At 0.149 the count must be unchanged;
    // one more millisecond, 0.21 seconds after loading ended, brings it.
    clock.advance(0.149);
    EXPECT_EQ(list->scrollsStarted(), before + 1);
    clock.advance(0.001);
    EXPECT_EQ(list->scrollsStarted(), before + 2);
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
}

TEST_F(ChatScreenFixture, EmptyStatesAndApprovalCards)
{
    // There are no messages in this test, only a pending approval. The row for the empty state and
    // the card have to stand in the list together, and the end of loading turns the spinner into
    // the hint.
    vm->setIsLoadingHistory(true);
    PendingApproval a;
    a.id = QUuid::createUuid();
    a.toolName = QStringLiteral("SEND_EMAIL");
    vm->setPendingApprovals({a});
    screen();
    ChatMessageList *list = view->messageList();
    ASSERT_NE(list->emptyStateRow(), nullptr);
    EXPECT_EQ(list->emptyStateRow()->objectName(), QStringLiteral("historySpinner"));
    ASSERT_NE(list->approvalCard(a.id), nullptr);
    vm->setIsLoadingHistory(false);
    ASSERT_NE(list->emptyStateRow(), nullptr);
    EXPECT_EQ(list->emptyStateRow()->objectName(), QStringLiteral("hintRow"));
    EXPECT_TRUE(view->clearButton()->isEnabled()) << "a pending approval alone enables clearing";
    vm->setPendingApprovals({});
    // With neither messages nor approvals there is nothing to clear, so the button goes off as
    // soon as the last approval is removed.
    EXPECT_FALSE(view->clearButton()->isEnabled());
}

TEST_F(ChatScreenFixture, ApprovalCardBusyState)
{
    PendingApproval a;
    a.id = QUuid::createUuid();
    a.toolName = QStringLiteral("send_email");
    a.detail = QStringLiteral("To: ana@example.com");
    vm->setMessages(transcript(2));
    vm->setPendingApprovals({a});
    screen();
    ApprovalCard *card = view->messageList()->approvalCard(a.id);
    ASSERT_NE(card, nullptr);
    // The buttons are looked up once and used through all the changes below, so the card must
    // update them in place when its busy state changes.
    auto *approve = find<QPushButton>(card, "approveButton");
    auto *reject = find<QPushButton>(card, "rejectButton");
    EXPECT_EQ(card->approveText(), QStringLiteral("Approve"));
    EXPECT_TRUE(approve->isEnabled());
    EXPECT_FALSE(find<QWidget>(card, "approveSpinner")->isVisibleTo(card));

    // An approval is busy while its id is in this set. Both buttons are blocked, not just Approve,
    // so that it can't be rejected while it is being carried out.
    vm->setApprovingIDs({a.id});
    EXPECT_EQ(card->approveText(), QStringLiteral("Running…"));
    EXPECT_TRUE(find<QWidget>(card, "approveSpinner")->isVisibleTo(card));
    EXPECT_FALSE(approve->isEnabled());
    EXPECT_FALSE(reject->isEnabled());
    QTest::mouseClick(reject, Qt::LeftButton);
    EXPECT_EQ(vm->pendingApprovals().size(), 1) << "a busy card does not react";

    // The same click that had no effect on the busy card now removes the approval, so the earlier
    // result came from the busy state and not from a click that missed the button.
    vm->setApprovingIDs({});
    QTest::mouseClick(reject, Qt::LeftButton);
    EXPECT_TRUE(vm->pendingApprovals().isEmpty());
}

TEST(ApprovalCardTest, ToolNamesAreShownWordByWord)
{
    // Each part between underscores gets a capital first letter and small letters after it, so
    // SEND_EMAIL and send_email read alike. The double underscore in read__ledger leaves an empty
    // word, which shows as two spaces.
    const QPair<QString, QString> cases[] = {
        {QStringLiteral("send_email"), QStringLiteral("Send Email")},
        {QStringLiteral("search"), QStringLiteral("Search")},
        {QStringLiteral("SEND_EMAIL"), QStringLiteral("Send Email")},
        {QStringLiteral("read__ledger"), QStringLiteral("Read  Ledger")},
    };
    for (const auto &[raw, shown] : cases)
        EXPECT_EQ(ApprovalCard::displayToolName(raw), shown) << raw.toStdString();
}

TEST_F(ChatScreenFixture, WhileAnAnswerStreamsRepaintsWaitForTheNextFrameAndNoneIsLostWhenItEnds)
{
    vm->setMessages(transcript(20));
    screen(QSize(800, 600));
    ChatMessageList *list = view->messageList();
    QWidget *viewport = list->viewport();
    int paints = 0;
    EventCounter counter(viewport, QEvent::Paint, &paints);
    // update() only asks for a repaint. The event loop runs inside waitUntil() until the counter
    // has moved, so the result tells whether the request was carried out in the end, held back or
    // not.
    auto repaintsAfterUpdate = [&] {
        const int before = paints;
        viewport->update();
        return waitUntil([&] { return paints > before; });
    };
    EXPECT_FALSE(list->holdsPaintsToFrames());

    ChatTurnStage(*vm).setIsStreaming(true);
    EXPECT_TRUE(list->holdsPaintsToFrames());
    // Held repaints still reach the screen, at the next frame.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(repaintsAfterUpdate()) << "round " << i;

    // A repaint held when the answer ends is let through, not lost with the hold.
    // No tick comes between these: the first may still use this frame's turn, the
    // second waits for the next frame.
    viewport->update();
    // Delivers just the window's pending update request. Timers and other events get no turn, so
    // both requests fall within the same frame.
    QCoreApplication::sendPostedEvents(view->window(), QEvent::UpdateRequest);
    // Counted after the first request was delivered, so it doesn't matter whether that one was
    // painted at once or held.
    const int before = paints;
    viewport->update();
    QCoreApplication::sendPostedEvents(view->window(), QEvent::UpdateRequest);
    EXPECT_EQ(paints, before) << "a second repaint in one frame waits for the next";
    ChatTurnStage(*vm).setIsStreaming(false);
    EXPECT_FALSE(list->holdsPaintsToFrames());
    // No new update() is requested here. The paint that arrives must come from the request held
    // above.
    EXPECT_TRUE(waitUntil([&] { return paints > before; }));
    EXPECT_TRUE(repaintsAfterUpdate());
}

// A send appends the question and the answer (and takes the waiting card away): each
// new row is laid out in place under the earlier ones, a card comes below them, and
// the rows stand one under another as the card, the loading state and the answer change.
TEST_F(ChatScreenFixture, RowsAppendedByASendStandUnderTheEarlierOnesAndAboveTheCards)
{
    vm->setMessages(transcript(6));
    PendingApproval approval;
    approval.id = QUuid::createUuid();
    approval.toolName = QStringLiteral("SEND_EMAIL");
    vm->setPendingApprovals({approval});
    screen(QSize(800, 600));
    ChatMessageList *list = view->messageList();

    // Checks the whole stack against the model. A failed ASSERT in here leaves only the lambda,
    // and the trace names the state in which it failed.
    const auto expectStacked = [&](int messages, bool card) {
        SCOPED_TRACE(testing::Message() << messages << (card ? " with card" : ""));
        ASSERT_EQ(vm->messages().size(), messages);
        ASSERT_EQ(vm->pendingApprovals().size(), card ? 1 : 0);
        // One row per message, one for the card if there is one, and one more that is present in
        // every state: 6 messages with a card make 8 rows, 8 messages without one make 9.
        EXPECT_EQ(list->rowCount(), messages + (card ? 1 : 0) + 1);
        if (card) {
            ASSERT_TRUE(list->approvalCard(approval.id));
        }
        for (int i = 1; i < messages; ++i) {
            const QRect above = list->messageRowRect(vm->messages().at(i - 1).id);
            const QRect row = list->messageRowRect(vm->messages().at(i).id);
            // Adds the height to the top instead of using QRect::bottom(), which is one less than
            // the real lower edge and would put each row one point off.
            EXPECT_EQ(row.top(), above.top() + above.height() + ChatMessageList::rowSpacing) << "row " << i;
        }
        const QRect last = list->messageRowRect(vm->messages().constLast().id);
        EXPECT_EQ(list->contentHeight(),
                  last.top() + last.height() + ChatMessageList::rowSpacing
                      + (card ? list->approvalCard(approval.id)->height() + ChatMessageList::rowSpacing : 0)
                      + ChatMessageList::anchorHeight);
        if (card) {
            // The card's y() is relative to the viewport, while the message rectangles are
            // relative to the content. Adding the scroll position brings both into the same
            // coordinates.
            EXPECT_EQ(list->approvalCard(approval.id)->y() + list->verticalScrollBar()->value(),
                      last.top() + last.height() + ChatMessageList::rowSpacing);
        }
    };
    expectStacked(6, true);

    vm->setInput(QStringLiteral("And April?"));
    view->submitComposer();
    FakeStream *stream = fake.waitForStream(0);
    ASSERT_TRUE(stream);
    // Sending adds two messages at once, the question and a still empty answer, so the count goes
    // from 6 to 8 before anything has been streamed.
    ASSERT_TRUE(waitUntil([&] { return vm->messages().size() == 8; }));
    ASSERT_TRUE(list->bubble(vm->messages().constLast().id));
    expectStacked(8, false);
    vm->setPendingApprovals({approval});
    expectStacked(8, true);

    // One server-sent event: a data line with the chunk as JSON, ended by an empty line.
    stream->write("data: {\"chunk\":\"April balances too, once the refunds are in.\"}\n\n");
    ASSERT_TRUE(waitUntil([&] { return vm->messages().constLast().text.contains(QStringLiteral("refunds")); }));
    // The longer text can change the height of the answer's row. Laying out now makes sure the
    // rectangles are compared in their new state.
    list->relayout();
    expectStacked(8, true);

    // Loading goes on and off with no event loop between. With messages present it must add no
    // row, so the stack is the same afterwards.
    vm->setIsLoadingHistory(true);
    vm->setIsLoadingHistory(false);
    expectStacked(8, true);
    vm->setPendingApprovals({});
    expectStacked(8, false);
    vm->setPendingApprovals({approval});
    expectStacked(8, true);
    vm->setIsLoadingHistory(true);
    expectStacked(8, true);
    vm->setIsLoadingHistory(false);
    // Ends the answer and waits until the turn is over, so no stream is still delivering when the
    // fixture is taken down.
    stream->finish();
    ASSERT_TRUE(waitUntil([&] { return !vm->isStreaming() && !vm->hasRunningTurn(); }));
}

TEST_F(ChatScreenFixture, ASendMakesRowsOnlyForWhatItAdds)
{
    // A long chat, opened and settled: the rows around the view have their widgets.
    vm->setMessages(transcript(3000));
    screen(QSize(800, 600));
    ChatMessageList *list = view->messageList();
    settle();
    // Opening the chat makes rows too, so the total is read only after the list has settled. From
    // here on it should grow by the two new messages alone.
    const int made = list->rowsMade();

    vm->setInput(QStringLiteral("And April?"));
    view->submitComposer();
    FakeStream *stream = fake.waitForStream(0);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(waitUntil([&] { return vm->messages().size() == 3002; }));
    // The chunk fills the answer that already has its row. It is part of the test because streamed
    // text must not cause another row to be made.
    stream->write("data: {\"chunk\":\"April balances too.\"}\n\n");
    ASSERT_TRUE(waitUntil([&] { return vm->messages().constLast().text.contains(QStringLiteral("April")); }));
    settle();
    // The question and the answer; no earlier message's bubble is made again.
    EXPECT_EQ(list->rowsMade(), made + 2);
    stream->finish();
    ASSERT_TRUE(waitUntil([&] { return !vm->isStreaming() && !vm->hasRunningTurn(); }));
}
