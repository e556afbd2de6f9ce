// The client without a mouse: the main paths driven by keys alone through the real
// signed-in window, its sheets and the fake console; then the order Tab takes, where
// the keyboard lands and that it is always seen.

#include "SignedInWindowFixture.h"

#include "app/MainWindow.h"
#include "base/Notices.h"
#include "activity/Updater.h"
#include "background/MacBackgroundWorkModel.h"
#include "chatui/ApprovalCard.h"
#include "chatui/MessageBubble.h"
#include "chatui/ToolStepList.h"
#include "mainwindow/MacSidebar.h"
#include "mainwindow/RecentFileChip.h"
#include "platform/UpdateChecker.h"
#include "files/StackmerePicker.h"
#include "ui/PaintedRowList.h"
#include "storageui/StackmereView.h"
#include "chat/ChatTurnStage.h"

#include <QAction>
#include <cctype>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>

using namespace a11y_test;

namespace {

// Null when no modal window is open. The paths call it again inside their waits instead of keeping
// the result, because sheets open and close while they wait.
QWidget *modal()
{
    return QApplication::activeModalWidget();
}

// One row of the path table: `name` becomes part of the test's name, and `run` gets the fixture
// with its window already open.
struct KeyPath {
    const char *name;
    std::function<void(SignedInWindowFixture &)> run;
};

// Every call makes a new id, so a path can wait for the card of its own approval and later see
// that this card has gone.
PendingApproval mailApproval()
{
    PendingApproval a;
    a.id = QUuid::createUuid();
    a.toolName = QStringLiteral("send_email");
    a.toolInputJSON = R"({"to":"jordan@example.com"})";
    a.detail = QStringLiteral("To: jordan@example.com");
    return a;
}

// Chooses the item named `text` with the arrow keys, then Return.
void chooseWithKeys(QMenu *menu, const QString &text)
{
    // Down is pressed until the wanted item is active. With the first item active and the third
    // wanted, that is two presses. The limit of 12 ends the loop when no item has this text, and
    // the two ASSERTs then fail instead of the test hanging.
    for (int i = 0; i < 12 && (!menu->activeAction() || menu->activeAction()->text() != text); ++i)
        QTest::keyClick(menu, Qt::Key_Down);
    ASSERT_TRUE(menu->activeAction());
    ASSERT_EQ(menu->activeAction()->text(), text);
    // The keys are sent to the menu itself and not to the focused widget, since an open popup
    // takes the keyboard without becoming the window's focus widget.
    QTest::keyClick(menu, Qt::Key_Return);
}

// Each row runs as a test of its own on a freshly opened window, so no row depends on another. In
// the rows, tabUntil() gives the number of presses it took: above 0 means the stop was found, and
// exactly 1 means it was the very next one.
const KeyPath kPaths[] = {
    {"send a message",
     [](SignedInWindowFixture &f) {
         SignedInWindowFixture &t = f;
         // The chat that opened has the keyboard in its composer.
         ASSERT_EQ(t.focus(), t.composerField());
         // The text goes to whatever has the focus, as real typing would, so it reaches the
         // message just when the composer really has the keyboard.
         QTest::keyClicks(t.focus(), QStringLiteral("Close March"));
         t.key(Qt::Key_Return);
         // Sending finishes later than the key press, so the test waits for the fake server to
         // have seen the request. Asking for exactly one also catches a message sent twice by the
         // time the wait ends.
         ASSERT_TRUE(waitUntil([&] { return t.fake.requestsTo("POST", "/api/chat").size() == 1; }));
         EXPECT_EQ(t.fake.requestsTo("POST", "/api/chat").at(0).json().value("display_message").toString(),
                   QStringLiteral("Close March"));
     }},
    {"reply to an answer, then step back with Escape",
     [](SignedInWindowFixture &f) {
         SignedInWindowFixture &t = f;
         // The button is taken from the answer's own bubble and compared by pointer, because an
         // object name alone would also match the same button in another bubble.
         QWidget *reply = t.answerBubble()->findChild<QToolButton *>(QStringLiteral("replyButton"));
         ASSERT_TRUE(reply);
         ASSERT_GT(t.tabUntil([&](QWidget *w) { return w == reply; }, false), 0);
         t.key(Qt::Key_Return);
         // Must hold before the next line reads through the result.
         ASSERT_TRUE(t.chat()->vm()->replyingTo());
         EXPECT_EQ(t.chat()->vm()->replyingTo()->id, QStringLiteral("m1"));
         // Choosing Reply moves the keyboard to the composer, so that typing can start at once.
         // Escape then drops the reply but must leave the keyboard where it is.
         EXPECT_EQ(t.focus(), t.composerField());
         t.key(Qt::Key_Escape);
         EXPECT_FALSE(t.chat()->vm()->replyingTo());
         EXPECT_EQ(t.focus(), t.composerField());
     }},
    {"approve a tool",
     [](SignedInWindowFixture &f) {
         SignedInWindowFixture &t = f;
         // The answer has to be in place before Return is pressed, because the key sends the
         // request.
         t.fake.on("POST", "/api/chat/approve").json(200, R"({"success":true,"message":"E-mail sent."})");
         const PendingApproval approval = mailApproval();
         t.chat()->vm()->setPendingApprovals({approval});
         ASSERT_TRUE(waitUntil([&] { return t.chat()->messageList()->approvalCard(approval.id); }));
         ASSERT_GT(t.tabUntil(t.named(QStringLiteral("approveButton")), false), 0);
         t.key(Qt::Key_Return);
         ASSERT_TRUE(waitUntil([&] { return t.fake.requestsTo("POST", "/api/chat/approve").size() == 1; }));
         // The card with the focused button leaves once the approval is settled, so this also
         // tests where the keyboard goes when its widget disappears.
         ASSERT_TRUE(waitUntil([&] { return t.chat()->vm()->pendingApprovals().isEmpty(); }));
         EXPECT_EQ(t.focus(), t.composerField());
     }},
    {"stop an answer, then type the next question",
     [](SignedInWindowFixture &f) {
         SignedInWindowFixture &t = f;
         QTest::keyClicks(t.focus(), QStringLiteral("long"));
         t.key(Qt::Key_Return);
         ASSERT_TRUE(waitUntil([&] { return t.fake.requestsTo("POST", "/api/chat").size() == 1; }));
         // The answer must be under way before the Stop button is looked for.
         ASSERT_TRUE(waitUntil([&] { return t.chat()->vm()->isStreaming(); }));
         ASSERT_GT(t.tabUntil(t.named(QStringLiteral("stopButton")), false), 0);
         // This path presses its button with Space while others use Return, so both keys are
         // covered.
         t.key(Qt::Key_Space);
         // Stop steps aside and then goes: the keyboard is back in the composer, never
         // on a control of the window the user cannot see.
         ASSERT_TRUE(waitUntil([&] { return !t.chat()->vm()->isStreaming(); }));
         ASSERT_EQ(t.focus(), t.composerField()) << t.focus()->objectName().toStdString();
         QTest::keyClicks(t.focus(), QStringLiteral("next question"));
         t.key(Qt::Key_Return);
         // The count includes the first question, so 2 means one new request, and index 1 below is
         // the new one. That it was sent at all shows that stopping left the composer able to
         // send.
         ASSERT_TRUE(waitUntil([&] { return t.fake.requestsTo("POST", "/api/chat").size() == 2; }));
         EXPECT_EQ(t.fake.requestsTo("POST", "/api/chat").at(1).json().value("display_message").toString(),
                   QStringLiteral("next question"));
         // Passes when no modal window is open or when the main window is the one reported; a
         // sheet left open fails.
         EXPECT_FALSE(modal() && modal() != t.window.get());
     }},
    {"cancel a queued follow-up, then type on",
     [](SignedInWindowFixture &f) {
         SignedInWindowFixture &t = f;
         // The follow-up is put straight into the model's state, so there is a queued message to
         // cancel without first having an answer running.
         ChatTurnStage(*t.chat()->vm()).setQueuedFollowUp(QStringLiteral("Then file it."));
         ASSERT_GT(t.tabUntil(t.named(QStringLiteral("cancelQueuedFollowUp")), false), 0);
         t.key(Qt::Key_Space);
         ASSERT_TRUE(waitUntil([&] { return !t.chat()->vm()->queuedFollowUp(); }));
         ASSERT_EQ(t.focus(), t.composerField()) << t.focus()->objectName().toStdString();
         // Empties the composer of whatever the cancel left there, so that the comparison below
         // sees just the words typed next.
         t.chat()->vm()->setInput(QString());
         QTest::keyClicks(t.focus(), QStringLiteral("typed on"));
         EXPECT_EQ(t.chat()->vm()->input(), QStringLiteral("typed on"));
     }},
    {"close a reply with its button, then type on",
     [](SignedInWindowFixture &f) {
         SignedInWindowFixture &t = f;
         t.chat()->vm()->setReplyingTo(t.chat()->vm()->messages().at(1));
         ASSERT_GT(t.tabUntil(t.named(QStringLiteral("replyClose")), false), 0);
         t.key(Qt::Key_Space);
         ASSERT_TRUE(waitUntil([&] { return !t.chat()->vm()->replyingTo(); }));
         ASSERT_EQ(t.focus(), t.composerField()) << t.focus()->objectName().toStdString();
         QTest::keyClicks(t.focus(), QStringLiteral("typed on"));
         // The input was not cleared first, so this also shows that closing the reply left no text
         // behind in the composer.
         EXPECT_EQ(t.chat()->vm()->input(), QStringLiteral("typed on"));
     }},
    {"an approval answered elsewhere while its button has the keyboard",
     [](SignedInWindowFixture &f) {
         SignedInWindowFixture &t = f;
         const PendingApproval approval = mailApproval();
         t.chat()->vm()->setPendingApprovals({approval});
         ASSERT_TRUE(waitUntil([&] { return t.chat()->messageList()->approvalCard(approval.id); }));
         // Puts the focus on a button of the card that is about to go, which is the situation this
         // path is about.
         ASSERT_GT(t.tabUntil(t.named(QStringLiteral("rejectButton")), false), 0);
         // The card goes without a key pressed on it (answered on another device).
         t.chat()->vm()->setPendingApprovals({});
         ASSERT_TRUE(waitUntil([&] { return !t.chat()->messageList()->approvalCard(approval.id); }));
         // Focus could be nowhere at all once its widget is gone, so the failure message checks
         // for null before reading a name.
         ASSERT_EQ(t.focus(), t.composerField()) << (t.focus() ? t.focus()->objectName().toStdString() : "none");
     }},
    {"open the storage window and stage a file",
     [](SignedInWindowFixture &f) {
         SignedInWindowFixture &t = f;
         ASSERT_GT(t.tabUntil(t.named(QStringLiteral("filesButton"))), 0);
         t.key(Qt::Key_Return);
         // The window must be of the right type and visible before its pointer is kept; keys
         // pressed earlier would still go to the main window.
         ASSERT_TRUE(waitUntil([&] { return qobject_cast<StackmereWindow *>(modal()) && modal()->isVisible(); }));
         QWidget *files = modal();
         ASSERT_TRUE(waitUntil([&] { return findVisible<QToolButton>(files, "rowMenuButton") != nullptr; }));
         ASSERT_GT(t.tabUntil(t.named(QStringLiteral("rowMenuButton"))), 0);
         // The handler is registered before the key is pressed, because it has to be ready when
         // the menu comes up.
         t.onMenu([](QMenu *menu) { chooseWithKeys(menu, QStringLiteral("Stage in Chat")); });
         t.key(Qt::Key_Return);
         ASSERT_TRUE(waitUntil([&] {
             // A local copy, so that begin() and end() belong to the same list.
             const auto staged = t.chat()->vm()->attachments();
             return std::any_of(staged.begin(), staged.end(), [](const auto &a) { return a.name == kFile; });
         }));
     }},
    {"pick stored files for the chat",
     [](SignedInWindowFixture &f) {
         SignedInWindowFixture &t = f;
         ASSERT_GT(t.tabUntil(t.named(QStringLiteral("attachMenu")), false), 0);
         t.onMenu([](QMenu *menu) {
             // The menu opens on its first item.
             ASSERT_TRUE(menu->activeAction());
             EXPECT_EQ(menu->activeAction()->text(), QStringLiteral("Upload File\u2026"));
             chooseWithKeys(menu, QStringLiteral("Attach from Stackmere"));
         });
         t.key(Qt::Key_Return);
         StackmerePicker *picker = nullptr;
         // The cast gives null while another window, or none, is on top, and `list` is then null
         // too, so the wait goes on. Both rows must be there before Tab and Space are used on the
         // list.
         ASSERT_TRUE(waitUntil([&] {
             picker = qobject_cast<StackmerePicker *>(modal());
             auto *list = picker ? picker->findChild<PaintedRowList *>(QStringLiteral("pickerList")) : nullptr;
             return list && list->isVisible() && list->count() == 2;
         }));
         // Search field, the list (the first file current), Space picks it; Cancel,
         // then Attach.
         ASSERT_EQ(t.focus()->objectName(), QStringLiteral("pickerSearch"));
         // Exactly one press: no other stop may come between the search field and the list. The
         // two counts of 1 below fix the order of Cancel and Attach in the same way.
         ASSERT_EQ(t.tabUntil(t.named(QStringLiteral("pickerList"))), 1);
         t.key(Qt::Key_Space);
         EXPECT_EQ(t.tabUntil(t.named(QStringLiteral("pickerCancelButton"))), 1);
         EXPECT_EQ(t.tabUntil(t.named(QStringLiteral("pickerAttachButton"))), 1);
         // Something has been picked by now, so Attach must be ready for the Return that follows.
         EXPECT_TRUE(t.focus()->isEnabled());
         t.key(Qt::Key_Return);
         ASSERT_TRUE(waitUntil([&] {
             const auto staged = t.chat()->vm()->attachments();
             return std::any_of(staged.begin(), staged.end(), [](const auto &a) { return a.name == kFile; });
         }));
         // Attaching must also close the picker, not just stage the file.
         EXPECT_FALSE(qobject_cast<StackmerePicker *>(modal()));
     }},
    {"open a task and answer it",
     [](SignedInWindowFixture &f) {
         SignedInWindowFixture &t = f;
         // The reply is set up before the sheet opens, so it is there when "Send" posts the
         // answer.
         t.fake.on("POST", "/api/console/subagents/sa-1/command").json(200, "{}");
         // The two sheets are opened from code; the keys take over inside the task's detail.
         t.root()->setShowWork(true);
         auto *workView = t.root()->workSheet()->findChild<MacBackgroundWorkView *>();
         ASSERT_TRUE(waitUntil([&] { return !workView->shownTasks().isEmpty(); }));
         workView->model().setOpenSubagent(workView->shownTasks().first());
         // The detail sheet must be the active modal window, not merely exist, or the keys could
         // reach the sheet beneath it. The second option must be visible because Down is expected
         // to land on it.
         ASSERT_TRUE(waitUntil([&] {
             return workView->detailSheet() && modal() == workView->detailSheet()
                    && findVisible<QRadioButton>(workView->detailSheet(), "choice-1");
         }));
         // The options are one stop; the arrows move within them, Space chooses; then
         // "Send".
         ASSERT_GT(t.tabUntil(t.named(QStringLiteral("choice-0"))), 0);
         t.key(Qt::Key_Down);
         ASSERT_EQ(t.focus()->objectName(), QStringLiteral("choice-1"));
         t.key(Qt::Key_Space);
         // The cast is unchecked and relies on the ASSERT on the object name just above.
         EXPECT_TRUE(static_cast<QRadioButton *>(t.focus())->isChecked());
         // One press leads from the second option to "Send", which shows that Tab leaves the group
         // as a whole instead of stopping at each option.
         EXPECT_EQ(t.tabUntil(t.named(QStringLiteral("sendAnswerButton"))), 1);
         t.key(Qt::Key_Return);
         ASSERT_TRUE(
             waitUntil([&] { return t.fake.requestsTo("POST", "/api/console/subagents/sa-1/command").size() == 1; }));
         // Looks at what was sent, not at the button's state: after choice-1 was chosen, the body
         // has to contain "Everyone".
         EXPECT_TRUE(t.fake.requestsTo("POST", "/api/console/subagents/sa-1/command").at(0).body.contains("Everyone"));
     }},
};

// GoogleTest makes a new fixture object for each row, so window, model and fake server start
// afresh every time.
class KeyPathTest : public SignedInWindowFixture, public ::testing::WithParamInterface<KeyPath> {};

}  // namespace

TEST_P(KeyPathTest, DrivenByKeysAlone)
{
    ASSERT_NO_FATAL_FAILURE(open());
    // A failed ASSERT inside the row ends its lambda and returns here. As nothing follows, the
    // test ends there as well, marked as failed.
    GetParam().run(*this);
}

INSTANTIATE_TEST_SUITE_P(MainPaths, KeyPathTest, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<KeyPath> &row) {
                             // GoogleTest accepts letters, digits and underscores in these names
                             // and needs them to be unique. Every other character becomes an
                             // underscore, one for one: "approve a tool" gives "approve_a_tool",
                             // and a comma followed by a space gives two. A new row must still
                             // differ from the others after this.
                             std::string name;
                             for (const char *c = row.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

class KeyboardTest : public SignedInWindowFixture {
protected:
    QList<QWidget *> stops() const { return KeyboardFocus::tabStops(root()); }
    // isAncestorOf() is false for the widget itself, so equality is tested too. Otherwise a part
    // that is itself a stop would not count as inside itself.
    static bool inside(QWidget *outer, QWidget *w) { return outer == w || outer->isAncestorOf(w); }
};

TEST_F(KeyboardTest, TabGoesRoundTheWindowAsItReads)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(
        giveTheAnswerSteps(QStringLiteral("First paragraph.\n\nSecond paragraph.\n\n- a point\n- another")));
    // The chip must be on screen before the order is taken, because the list below is a snapshot
    // and would not gain a stop that appears later.
    ASSERT_TRUE(waitUntil([&] { return findVisible<RecentFileChip>(root(), "recentFileChip") != nullptr; }));

    // The whole test compares against this one list, first for the order of the parts and then for
    // the real key presses.
    const QList<QWidget *> order = stops();
    // Index of the first stop that lies in `outer`, or -1 when it has none. lastIn() does the same
    // from the other end.
    const auto firstIn = [&](QWidget *outer) {
        for (qsizetype i = 0; i < order.size(); ++i)
            if (inside(outer, order[i]))
                return i;
        return qsizetype(-1);
    };
    const auto lastIn = [&](QWidget *outer) {
        for (qsizetype i = order.size() - 1; i >= 0; --i)
            if (inside(outer, order[i]))
                return i;
        return qsizetype(-1);
    };
    QWidget *sidebar = root()->sidebar();
    QWidget *toolbar = root()->detail()->findChild<QWidget *>(QStringLiteral("chatToolbar"));
    QWidget *transcript = chat()->messageList();
    QWidget *composer = chat()->composer();
    QWidget *recent = findVisible<RecentFileChip>(root(), "recentFileChip");
    // Checked before the comparisons because a part without stops gives -1, and -1 as the last
    // stop of a part would be less than any real index and pass.
    for (QWidget *part : {sidebar, toolbar, transcript, composer, recent})
        ASSERT_GE(firstIn(part), 0) << part->objectName().toStdString();
    // The sidebar, the chat's toolbar, its transcript, its composer, the recent files.
    EXPECT_LT(lastIn(sidebar), firstIn(toolbar));
    // The last stop of one part comes before the first stop of the next, so the parts may not
    // interleave. Comparing just the first stops would let a late one slip into the next part.
    EXPECT_LT(lastIn(toolbar), firstIn(transcript));
    EXPECT_LT(lastIn(transcript), firstIn(composer));
    EXPECT_LT(lastIn(composer), firstIn(recent));

    // An answer is one stop, before its steps, Reply and Copy; its paragraphs are none.
    MessageBubble *bubble = answerBubble();
    QList<QWidget *> inBubble;
    for (QWidget *w : order)
        if (inside(bubble, w))
            inBubble.append(w);
    QStringList names;
    for (QWidget *w : std::as_const(inBubble))
        names << w->objectName();
    // The comparison covers names, number and order together, so an extra stop, such as a
    // paragraph of the answer, fails it.
    EXPECT_EQ(names, (QStringList{"messageBubble", "toolStepHeader", "replyButton", "copyButton"}));

    // Tab and Shift+Tab walk exactly that order, round and back (a list that hands
    // its stop on to its current row counts as reached).
    const auto at = [&](qsizetype i) { return order[((i % order.size()) + order.size()) % order.size()]; };
    // A list's own viewport or row may hold the focus instead of the stop, so a focus anywhere
    // below the stop counts.
    const auto reached = [&](QWidget *stop) { return focus() == stop || stop->isAncestorOf(focus()); };
    composerField()->setFocus(Qt::OtherFocusReason);
    const qsizetype start = order.indexOf(composerField());
    // indexOf() gives -1 when the composer is not a stop, and the walks below would then count
    // from the wrong place.
    ASSERT_GE(start, 0);
    // The loop runs as many times as there are stops, so the last press must come back to the
    // composer. That is what tests the step from the end of the list to its start.
    for (qsizetype i = 1; i <= order.size(); ++i) {
        key(Qt::Key_Tab);
        ASSERT_TRUE(reached(at(start + i))) << i << " " << focus()->objectName().toStdString();
    }
    // Going back, start - i falls below 0, and in C++ the remainder of a negative number is not
    // positive. at() therefore adds the size and takes the remainder again: with 10 stops, start 3
    // and i 5, -2 becomes 8, the ninth stop.
    for (qsizetype i = 1; i <= order.size(); ++i) {
        // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, so the test sends that
        // pair.
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_TRUE(reached(at(start - i))) << i << " " << focus()->objectName().toStdString();
    }
}

TEST_F(KeyboardTest, TheStorageWindowsDoneSitsWithItsToolbar)
{
    // More files than fit, so that rows come and go as the list scrolls.
    QList<StackmereFile> many;
    // The number is padded to two digits, giving "File 00.pdf" to "File 29.pdf". The names, and
    // the keys built from them, therefore differ for every file.
    for (int i = 0; i < 30; ++i) {
        StackmereFile file = storedFile(QStringLiteral("File %1.pdf").arg(i, 2, 10, QLatin1Char('0')));
        file.roleId = QStringLiteral("role-1");
        file.s3Key = QStringLiteral("uploads/") + file.filename;
        many.append(file);
    }
    // Replaces the stored configuration before open(), so the window finds these files when it
    // loads.
    fake.on("GET", kConfig).json(200, configWith(many));
    ASSERT_NO_FATAL_FAILURE(open());
    root()->setShowFiles(true);
    auto *files = qobject_cast<StackmereWindow *>(root()->filesSheet());
    ASSERT_TRUE(files);
    ASSERT_TRUE(waitUntil([&] { return findVisible<QToolButton>(files, "rowMenuButton") != nullptr; }));
    const QList<QWidget *> order = KeyboardFocus::tabStops(files);
    QWidget *done = findVisible<QPushButton>(files, "doneButton");
    const qsizetype doneAt = order.indexOf(done);
    // A missing button and one that Tab cannot reach both give -1 and stop the test here, before
    // the comparisons use the index.
    ASSERT_GE(doneAt, 0);
    for (qsizetype i = 0; i < order.size(); ++i)
        if (order[i]->objectName() == QStringLiteral("rowMenuButton")) {
            // Every row menu in the order is compared, not just the first, since rows made at
            // different times could end up in different places.
            EXPECT_GT(i, doneAt) << "a file row's menu comes before Done";
        }
    // The uploads menu comes before Done, as on screen.
    const qsizetype uploadsAt = order.indexOf(findVisible<QToolButton>(files, "uploadsMenuButton"));
    // Needed as well as the comparison below: a missing uploads button gives -1, which is less
    // than `doneAt` and would pass.
    EXPECT_GE(uploadsAt, 0);
    EXPECT_LT(uploadsAt, doneAt);
}

TEST_F(KeyboardTest, TheKeyboardIsAlwaysSeenAndOnScreen)
{
    // A long conversation: the first answer is far above the viewport.
    QJsonArray stored;
    // Ids run from h0 to h39; even ones are the user's and odd ones the assistant's, so the last
    // message, h39, is an answer with a Reply button.
    for (int i = 0; i < 40; ++i)
        stored.append(
            QJsonObject{{"id", QStringLiteral("h%1").arg(i)},
                        {"role", i % 2 ? "assistant" : "user"},
                        {"content",
                         QStringLiteral("Message %1 about the March ledger and its two late invoices.").arg(i)},
                        {"ts", "2025-03-06T10:00:00Z"}});
    // Has to be set before the session is restored and the conversation is opened, as that is when
    // the messages are fetched.
    fake.on("GET", "/api/console/chat/conversations/conv-1/messages").json(200, jsonOf({{"messages", stored}}));
    // The window is built step by step here in place of open(), so the test can wait for this
    // conversation's 40 messages.
    window = std::make_unique<ContentView>(*app);
    window->resize(1160, 760);
    window->show();
    QApplication::setActiveWindow(window.get());
    runSync(app->restoreSession());
    // Both the window's contents and at least one conversation must be there, because first() is
    // called on the list next.
    ASSERT_TRUE(waitUntil([&] { return root() && chat() && !root()->conversations().isEmpty(); }));
    app->chatStore().openConversation(root()->conversations().first(), app->roles().first());
    ASSERT_TRUE(waitUntil([&] { return chat() && chat()->vm()->messages().size() == 40; }));
    ChatMessageList *list = chat()->messageList();
    // The newest bubble must exist and the list must have scrolled to the end. If it were still
    // moving, the positions measured below would change between a key press and its check.
    ASSERT_TRUE(waitUntil([&] { return list->bubble(QStringLiteral("h39")) && list->isNearBottom(); }));
    settle();

    // Back from the composer through the transcript: every stop it reaches is inside
    // the viewport, and a ring shows on Reply and Copy.
    composerField()->setFocus(Qt::OtherFocusReason);
    bool sawRing = false;
    int inTranscript = 0;
    // Two limits: at most 40 presses in all, and a stop after 12 places inside the transcript,
    // which is enough to scroll without walking the whole conversation.
    for (int i = 0; i < 40 && inTranscript < 12; ++i) {
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        QWidget *w = focus();
        ASSERT_TRUE(w);
        if (!list->isAncestorOf(w)) {
            // The composer's own controls, before the transcript; past it, the end.
            if (inTranscript)
                break;
            // Still among the stops between the composer and the transcript, so the walk goes on.
            // Once a transcript stop has been counted, leaving the list ends the loop instead.
            continue;
        }
        ++inTranscript;
        SCOPED_TRACE(i);
        // The widget's corner is translated into the viewport's coordinates, so the rectangle can
        // be compared with what is visible at this scroll position.
        const QRect inViewport(w->mapTo(list->viewport(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(list->viewport()->rect().intersects(inViewport));
        // The top edge may lie one pixel above the viewport: -1 passes and -2 fails. The bottom
        // edge is not checked, so a message taller than the viewport is allowed.
        EXPECT_GE(inViewport.top(), list->viewport()->rect().top() - 1);
        if (w->objectName() == QStringLiteral("replyButton") || w->objectName() == QStringLiteral("copyButton")) {
            ASSERT_TRUE(KeyboardFocus::ring());
            // The ring has to be a child of the focused button and cover it exactly. A ring left
            // on the previous control would fail here.
            EXPECT_EQ(KeyboardFocus::ring()->parentWidget(), w);
            EXPECT_EQ(KeyboardFocus::ring()->geometry(), w->rect());
            sawRing = true;
        }
    }
    // The ring checks sit inside a condition, so without this the test would pass if the walk
    // never came to a Reply or Copy button.
    EXPECT_TRUE(sawRing);
    // A click gives the keyboard without a ring.
    QWidget *reply = list->bubble(QStringLiteral("h39"))->findChild<QToolButton *>(QStringLiteral("replyButton"));
    // The ring was showing during the walk, so this also tests that a click takes an existing ring
    // away.
    QTest::mouseClick(reply, Qt::LeftButton);
    EXPECT_FALSE(KeyboardFocus::ring());
}

TEST_F(KeyboardTest, ReturnAndShiftF10WorkOnTheFocusedControl)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(giveTheAnswerSteps());
    ToolStepList *steps = answerBubble()->findChild<ToolStepList *>();

    // Return on the steps' header opens them.
    ASSERT_GT(tabUntil([&](QWidget *w) { return w == steps->header(); }, false), 0);
    key(Qt::Key_Return);
    EXPECT_TRUE(steps->expanded());

    // On a message, Shift+F10 opens its menu (the Menu key comes from the platform as
    // a context-menu event of its own).
    answerBubble()->setFocus(Qt::TabFocusReason);
    QStringList items;
    // The handler notes the menu's items and closes it. It holds `items` by reference, so the test
    // waits for it to have run before it goes on.
    onMenu([&](QMenu *menu) {
        for (QAction *a : menu->actions())
            items << a->text();
        menu->close();
    });
    key(Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([&] { return !items.isEmpty(); }));
    EXPECT_EQ(items, (QStringList{"Reply", "Copy"}));
    // Lets the popup go before the test ends, so that it does not stay over the window while the
    // fixture is taken down.
    ASSERT_TRUE(waitUntil([&] { return !QApplication::activePopupWidget(); }));
}

TEST_F(KeyboardTest, AlwaysOnTopKeepsTheKeyboardWhereItWas)
{
    // Declared before the window that takes it by reference. Locals are destroyed in reverse
    // order, so the updater outlives the window.
    Updater updater(std::make_unique<UpdateChecker>(QUrl(), QStringLiteral("1.0.0")));
    MainWindow main(*app, updater);
    main.show();
    QApplication::setActiveWindow(&main);
    runSync(app->restoreSession());
    ChatView *view = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        view = main.findChild<ChatView *>();
        // The composer must already have the keyboard, or there would be nothing to keep when the
        // window changes.
        return view && view->isVisible() && QApplication::focusWidget() == view->composer()->textField()->textView();
    }));
    QWidget *field = view->composer()->textField()->textView();
    // On first, then off again, so both changes are tested and the window ends as it began.
    for (bool onTop : {true, false}) {
        SCOPED_TRACE(onTop);
        main.alwaysOnTopAction()->trigger();
        // In Qt, setting a widget's window flags hides it until it is shown again, and that is
        // where the focus could get lost.
        ASSERT_TRUE(waitUntil([&] { return main.windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop; }));
        settle();
        // The window comes back with the same control focused (the offscreen platform
        // leaves activating it to the test, as a window manager would).
        EXPECT_EQ(main.focusWidget(), field);
        QApplication::setActiveWindow(&main);
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &main; }));
        // The window remembers its focus widget even while it is inactive, which is what the first
        // check reads. The application's focus widget exists just in an active window, so this one
        // has to wait for the activation.
        EXPECT_EQ(QApplication::focusWidget(), field);
        // Typing goes on where it was.
        view->vm()->setInput(QString());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("still here"));
        // The input is emptied in each round; otherwise the second round would find the words of
        // the first in front of its own.
        EXPECT_EQ(view->vm()->input(), QStringLiteral("still here"));
    }
}

// This suite runs on a 1400 × 900 screen at a 1.5 scale factor.
TEST_F(KeyboardTest, WindowsFitAScaledScreen)
{
    // Qt gives this in scaled units: 1400 × 900 at 1.5 is about 933 × 600. The ASSERT below stops
    // the test on a larger screen, where the windows would fit without proving anything.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LT(screen.height(), 760) << "the suite runs on a small scaled screen";
    Updater updater(std::make_unique<UpdateChecker>(QUrl(), QStringLiteral("1.0.0")));
    MainWindow main(*app, updater);
    main.show();
    QApplication::setActiveWindow(&main);
    runSync(app->restoreSession());
    ChatView *view = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (view = main.findChild<ChatView *>()) && view->isVisible(); }));
    settle();
    // Checks the window with its frame as it stands, and also its minimum size, since a window
    // whose minimum is larger than the screen could not be made to fit. These are EXPECTs, so one
    // window that does not fit still leaves the others to be checked.
    const auto fits = [&](QWidget *w) {
        EXPECT_TRUE(screen.contains(w->frameGeometry())) << w->objectName().toStdString();
        EXPECT_LE(w->minimumWidth(), screen.width());
        EXPECT_LE(w->minimumHeight(), screen.height());
    };
    fits(&main);
    // The toolbar, the composer and the file strip are inside the window.
    const QRect inside = main.rect();
    // The cast gives all three entries the same type, which the braces need. The ASSERT in the
    // loop catches a findChild() that found nothing.
    for (QWidget *part :
         {main.findChild<QWidget *>(QStringLiteral("chatToolbar")), static_cast<QWidget *>(view->composer()),
          main.findChild<QWidget *>(QStringLiteral("recentFilesChips"))}) {
        ASSERT_TRUE(part);
        // The part's own position is relative to its parent, so it is translated to the window
        // before the two rectangles are compared.
        const QRect r(part->mapTo(&main, QPoint(0, 0)), part->size());
        EXPECT_TRUE(inside.contains(r)) << part->objectName().toStdString();
    }

    MacRootView *rootView = main.findChild<MacRootView *>();
    rootView->setShowFiles(true);
    ASSERT_TRUE(waitUntil([&] { return rootView->filesSheet() && rootView->filesSheet()->isVisible(); }));
    fits(rootView->filesSheet());
    // The files sheet is closed before the work sheet is opened, so each is measured on its own.
    rootView->setShowFiles(false);
    rootView->setShowWork(true);
    ASSERT_TRUE(waitUntil([&] { return rootView->workSheet() && rootView->workSheet()->isVisible(); }));
    fits(rootView->workSheet());
    rootView->setShowWork(false);
    // Lets the closing sheet finish while the window and the updater still exist.
    settle();
}

// A click on the notice that sums up many task alerts opens Background work in the
// signed-in window, which then has the keyboard there.
TEST_F(KeyboardTest, TheNoticeForManyTaskAlertsOpensBackgroundWork)
{
    ASSERT_NO_FATAL_FAILURE(open());
    // Shows that the sheet seen later was opened by the notice and had not been there already.
    ASSERT_FALSE(root()->workSheet());
    // Both requests are posted in turn, the window first and then the work sheet, with no wait
    // between them, so the second must work without the first having settled.
    Notices::shared().postOpenMainWindow();
    Notices::shared().postOpenBackgroundWork();
    ASSERT_TRUE(waitUntil([&] { return root()->workSheet() && root()->workSheet()->isVisible(); }));
    EXPECT_TRUE(root()->workSheet()->findChild<MacBackgroundWorkView *>());
    // A second click while it is open opens no second one.
    QWidget *sheet = root()->workSheet();
    Notices::shared().postOpenBackgroundWork();
    // There is no event to wait for when nothing should happen, so pending work is given time to
    // run before the pointer is compared. An unchanged pointer means that the open sheet was kept.
    settle();
    EXPECT_EQ(root()->workSheet(), sheet);
    root()->setShowWork(false);
}
