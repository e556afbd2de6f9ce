// What the transcript's controls leave behind: the keyboard back in the composer,
// the answer's steps settled by an approval, and rows that come back from the
// list's recycling as the user left them.

#include "api/StorageClient.h"
#include "ChatScreenFixture.h"

#include "chatui/ApprovalCard.h"
#include "chatui/AttachmentPreview.h"
#include "chatui/MessageBubble.h"
#include "chatui/ToolStepList.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace chatui_test;

namespace {

// Runs the whole chat screen against a fake server and checks the state left after a control was
// used or a row was scrolled away. Messages and approvals are set on the view model or arrive as
// stream events, which data() frames as "data: ", compact JSON and a blank line. Clicks go to the
// real widgets; the tests then read the focus, the requests the fake received and the widgets
// found again by message id. Much of the work is asynchronous, so settle() or waitUntil() has to
// come between an action and its check.
QByteArray data(const QJsonObject &o)
{
    return "data: " + QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n\n";
}

ToolStep step(qint64 id, const QString &tool, ToolStep::State state)
{
    ToolStep s;
    s.id = id;
    s.seq = id;
    s.tool = tool;
    s.label = tool;
    s.state = state;
    return s;
}

PendingApproval approval(const QString &tool)
{
    PendingApproval a;
    // A new id on each call, so two approvals for the same tool are still different ones.
    a.id = QUuid::createUuid();
    a.toolName = tool;
    a.toolInputJSON = R"({"to":"jordan@hartwell.example"})";
    a.detail = QStringLiteral("To: jordan@hartwell.example");
    return a;
}

// Adds to the shared fixture a download path for images, a way to end a turn and a short lookup
// for bubbles.
class TranscriptControlsTest : public ChatScreenFixture {
public:
    // Because downloads go through the client, they reach the fake's routes, where a test can
    // count them.
    TranscriptControlsTest()
    {
        // Stored images come through the client's real download path.
        environment.downloadFile = [this](StackmereFile file, StackmereScope scope, CancelToken token) {
            return client.storage().downloadFile(std::move(file), std::move(scope), {}, std::move(token));
        };
    }

    // Ends the turn the last send started, with nothing said.
    void endTurn()
    {
        // The newest stream is the one to end. The request must have arrived before this is
        // called: with no stream yet the index would be -1, and with a late one an older stream
        // would be finished.
        FakeStream *stream = fake.waitForStream(int(fake.streams().size()) - 1);
        // A failed ASSERT leaves this method only; the calling test goes on.
        ASSERT_TRUE(stream);
        stream->finish();
        // Both flags have to drop before the next message can start a turn of its own.
        ASSERT_TRUE(waitUntil([&] { return !vm->isStreaming() && !vm->hasRunningTurn(); }));
    }

    // Null while the list has no widget for that message, as after scrolling far away.
    MessageBubble *bubble(const QString &id) const { return view->messageList()->bubble(id); }
};

}  // namespace

TEST_F(TranscriptControlsTest, EveryControlOfTheTranscriptHandsTheKeyboardBackToTheComposer)
{
    fake.on("POST", "/api/chat/approve").json(200, R"({"success":true,"message":"E-mail sent."})");
    ChatMessage answer = textMessage(QStringLiteral("a1"), ChatAuthor::assistant,
                                     QStringLiteral("Both invoices match."));
    answer.toolSteps = {step(1, QStringLiteral("web_search"), ToolStep::State::done),
                        step(2, QStringLiteral("read_file"), ToolStep::State::done)};
    vm->setMessages({textMessage(QStringLiteral("u1"), ChatAuthor::user, QStringLiteral("Check March.")), answer});
    screen(QSize(900, 900));

    // Each control is looked up by a function at the moment of its round. The approval is replaced
    // every time, so its card, found by id, does not exist yet when this table is built.
    const struct {
        const char *name;
        std::function<QWidget *(TranscriptControlsTest &)> control;
    } controls[] = {
        {"Approve",
         [](TranscriptControlsTest &t) -> QWidget * {
             ApprovalCard *card = t.view->messageList()->approvalCard(t.vm->pendingApprovals().at(0).id);
             return card ? card->findChild<QPushButton *>(QStringLiteral("approveButton")) : nullptr;
         }},
        {"Reject",
         [](TranscriptControlsTest &t) -> QWidget * {
             ApprovalCard *card = t.view->messageList()->approvalCard(t.vm->pendingApprovals().at(0).id);
             return card ? card->findChild<QPushButton *>(QStringLiteral("rejectButton")) : nullptr;
         }},
        {"Reply",
         [](TranscriptControlsTest &t) -> QWidget * {
             return t.bubble(QStringLiteral("a1"))->findChild<QToolButton *>(QStringLiteral("replyButton"));
         }},
        {"Copy",
         [](TranscriptControlsTest &t) -> QWidget * {
             return t.bubble(QStringLiteral("a1"))->findChild<QToolButton *>(QStringLiteral("copyButton"));
         }},
        {"tool steps header",
         [](TranscriptControlsTest &t) -> QWidget * {
             return t.bubble(QStringLiteral("a1"))->findChild<ToolStepList *>()->header();
         }},
    };
    // Messages sent so far, which is also the index of the next one. In the third round it is 2:
    // the loop waits for 3 requests and reads the one at index 2.
    int sent = 0;
    for (const auto &c : controls) {
        SCOPED_TRACE(c.name);
        // A new approval for every round, since the Approve and Reject rounds use theirs up.
        vm->setPendingApprovals({approval(QStringLiteral("send_email"))});
        settle();
        // The keyboard is somewhere else (the user had clicked into the transcript).
        if (QWidget *focused = QApplication::focusWidget())
            focused->clearFocus();
        // Without this check a composer that had kept the focus all along would pass the test
        // below.
        ASSERT_NE(QApplication::focusWidget(), field()->textView());
        // Looked up after settle(), when the card for the new approval has been made.
        QWidget *control = c.control(*this);
        ASSERT_TRUE(control);
        QTest::mouseClick(control, Qt::LeftButton);
        settle();
        EXPECT_EQ(QApplication::focusWidget(), field()->textView());

        // What the user types next is sent.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Thanks"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The path is that of messages alone: the Approve round also posts to /api/chat/approve,
        // yet one message is expected after it.
        ASSERT_TRUE(waitUntil([&] { return requestCount("POST", "/api/chat") == sent + 1; }));
        EXPECT_EQ(fake.requestsTo("POST", "/api/chat").at(sent).json().value("display_message").toString(),
                  QStringLiteral("Thanks"));
        ++sent;
        // The turn is ended so that the next round types into an idle screen and its text starts a
        // new request.
        endTurn();
    }
}

TEST_F(TranscriptControlsTest, AControlThatHoldsTheKeyboardAndGoesLeavesItToTheComposer)
{
    // Kept in a variable because its random id is needed twice, to find the card and to reject the
    // approval.
    const PendingApproval mail = approval(QStringLiteral("send_email"));
    vm->setMessages({textMessage(QStringLiteral("u1"), ChatAuthor::user, QStringLiteral("Mail Jordan."))});
    vm->setPendingApprovals({mail});
    screen();
    ApprovalCard *card = view->messageList()->approvalCard(mail.id);
    ASSERT_TRUE(card);
    // Reached with the Tab key; the card then goes with its approval.
    card->findChild<QPushButton *>(QStringLiteral("rejectButton"))->setFocus(Qt::TabFocusReason);
    // Rejected through the view model and not by a click, so the focus can come back only because
    // the focused button goes away with its card.
    vm->reject(mail);
    settle();
    EXPECT_EQ(QApplication::focusWidget(), field()->textView());
}

TEST_F(TranscriptControlsTest, ApprovingSettlesTheStepThatWaitedInTheAnswersHeader)
{
    fake.on("POST", "/api/chat/approve").json(200, R"({"success":true,"message":"E-mail sent to Jordan."})");
    screen();
    vm->setInput(QStringLiteral("Send the invoice mail"));
    view->submitComposer();
    FakeStream *stream = fake.waitForStream(0);
    ASSERT_TRUE(stream);
    // The run comes first and names run-1, the id that the approval's context repeats further
    // down.
    stream->write(data({{"run", QJsonObject{{"id", "run-1"}, {"conversation_id", "conv-1"}, {"status", "running"}}}}));
    stream->write(data({{"tool_event", QJsonObject{{"tool", "web_search"}, {"seq", 1}, {"status", "done"}}}}));
    stream->write(data({{"tool_event", QJsonObject{{"tool", "read_file"}, {"seq", 2}, {"status", "done"}}}}));
    // The third step waits for approval; its seq is the step number the approval event carries.
    stream->write(data({{"tool_event", QJsonObject{{"tool", "send_email"},
                                                   {"seq", 3},
                                                   {"status", "waiting"},
                                                   {"activity_code", "approval_required"}}}}));
    stream->write(data({{"chunk", "I drafted the e-mail."}}));
    // The test never finishes this stream. The wait below relies on the approval event itself to
    // end the streaming.
    stream->write(
        data({{"approval_required", QJsonObject{{"tool_name", "send_email"},
                                                {"tool_input", QJsonObject{{"to", "jordan@hartwell.example"}}},
                                                {"_signal_context", QJsonObject{{"run_id", "run-1"}, {"step", 3}}},
                                                {"_signal_context_sig", "sig"}}}}));
    ASSERT_TRUE(waitUntil([&] { return !vm->isStreaming() && vm->pendingApprovals().size() == 1; }));
    // Message 0 is the user's and message 1 the answer. The id is kept because the approval adds
    // another message at the end.
    const QString answerId = vm->messages().at(1).id;
    settle();
    ToolStepList *steps = bubble(answerId)->findChild<ToolStepList *>();
    ASSERT_TRUE(steps);
    // Two steps are done and one waits, so one of three needs attention.
    EXPECT_EQ(steps->header()->text(), QStringLiteral("3 steps \u00B7 1 needs attention"));
    EXPECT_EQ(steps->header()->iconName(), QStringLiteral("exclamationmark.circle"));

    ApprovalCard *card = view->messageList()->approvalCard(vm->pendingApprovals().at(0).id);
    ASSERT_TRUE(card);
    QTest::mouseClick(card->findChild<QPushButton *>(QStringLiteral("approveButton")), Qt::LeftButton);
    // The approval has to be gone from the list and no longer in progress; either one alone could
    // be true while the answer to the request is still being handled.
    ASSERT_TRUE(waitUntil([&] { return vm->pendingApprovals().isEmpty() && vm->approvingIDs().isEmpty(); }));
    settle();
    // Looked up again, since a bubble rebuilt by the approval would leave the old pointer
    // dangling.
    steps = bubble(answerId)->findChild<ToolStepList *>();
    // The waiting step now counts as done, so the attention part disappears from the header. No
    // further tool event was sent: the approval alone settled it.
    EXPECT_EQ(steps->header()->text(), QStringLiteral("3 steps"));
    EXPECT_EQ(steps->header()->iconName(), QStringLiteral("checkmark.circle"));
    // The text of the server's reply ends up as the last message.
    EXPECT_EQ(vm->messages().constLast().text, QStringLiteral("E-mail sent to Jordan."));
}

TEST_F(TranscriptControlsTest, RecycledRowsComeBackAsTheUserLeftThem)
{
    const QByteArray image = pngBytes(Qt::darkGreen);
    FakeRoute &download = fake.on("GET", "/api/stackmere/download");
    // The route answers with the image and counts its hits, which is how a second download would
    // be noticed.
    download.reply(FakeAnswer(200, image).header("Content-Type", "image/png"));

    // Near the top: an answer with steps and a message with a stored image; then a
    // long way down.
    QList<ChatMessage> messages;
    ChatMessage photo = textMessage(QStringLiteral("u0"), ChatAuthor::user, QStringLiteral("Here is the receipt."));
    MessageAttachment attachment;
    attachment.id = QUuid::createUuid();
    attachment.name = QStringLiteral("Receipt 0042.png");
    attachment.isImage = true;
    // The message carries only a reference to the stored file and no image bytes, so the preview
    // has to fetch it.
    StackmereFileRef ref;
    ref.bucket = QStringLiteral("kvt-files");
    ref.key = QStringLiteral("uploads/Receipt 0042.png");
    ref.filename = attachment.name;
    attachment.ref = ref;
    photo.attachments = {attachment};
    messages.append(photo);
    ChatMessage answer = textMessage(QStringLiteral("a0"), ChatAuthor::assistant, QStringLiteral("Matched it."));
    answer.toolSteps = {step(1, QStringLiteral("read_file"), ToolStep::State::done),
                        step(2, QStringLiteral("web_search"), ToolStep::State::done)};
    messages.append(answer);
    // Enough messages to push the first two rows far out of view, where the list gives up their
    // widgets.
    messages.append(transcript(120, 1));
    vm->setMessages(messages);
    screen(QSize(800, 600));
    ChatMessageList *list = view->messageList();
    // The two rows have widgets only when they are near the visible part, so the list has to be at
    // the top before they are looked up.
    list->verticalScrollBar()->setValue(0);
    settle();

    ASSERT_TRUE(bubble(QStringLiteral("a0")));
    ToolStepList *steps = bubble(QStringLiteral("a0"))->findChild<ToolStepList *>();
    QTest::mouseClick(steps->header(), Qt::LeftButton);
    EXPECT_TRUE(steps->expanded());
    auto *preview = bubble(QStringLiteral("u0"))->findChild<AttachmentPreview *>();
    ASSERT_TRUE(preview);
    // The download is asynchronous. It must be complete before scrolling away, or there would be
    // no fetched image to keep.
    ASSERT_TRUE(waitUntil([&] { return preview->mode() == AttachmentPreview::Mode::image; }));
    EXPECT_EQ(download.hits(), 1);

    // Far away and back: both rows are new widgets.
    const int made = list->rowsMade();
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    settle();
    // Both widgets must be gone, otherwise the checks after the return would merely read the old
    // ones. From here on steps and preview are stale until they are looked up again.
    ASSERT_EQ(bubble(QStringLiteral("a0")), nullptr);
    ASSERT_EQ(bubble(QStringLiteral("u0")), nullptr);
    list->verticalScrollBar()->setValue(0);
    settle();
    ASSERT_TRUE(bubble(QStringLiteral("a0")));
    EXPECT_GT(list->rowsMade(), made);

    // The new list widget knows nothing of the click, so the unfolded state must have been kept
    // outside the widget.
    steps = bubble(QStringLiteral("a0"))->findChild<ToolStepList *>();
    EXPECT_TRUE(steps->expanded());
    EXPECT_TRUE(steps->rowsShown());
    EXPECT_EQ(steps->header()->toolTip(), QStringLiteral("Hide steps"));
    preview = bubble(QStringLiteral("u0"))->findChild<AttachmentPreview *>();
    // There is no wait for a download here: the image has to be there as soon as the row is back.
    EXPECT_EQ(preview->mode(), AttachmentPreview::Mode::image);
    EXPECT_EQ(preview->fetched(), image);
    // Gives a late second request time to show up before the hits are counted.
    settle();
    EXPECT_EQ(download.hits(), 1) << "the image is not downloaded again";

    // Folded again by the user: it stays folded after the next round trip.
    QTest::mouseClick(steps->header(), Qt::LeftButton);
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    settle();
    list->verticalScrollBar()->setValue(0);
    settle();
    EXPECT_FALSE(bubble(QStringLiteral("a0"))->findChild<ToolStepList *>()->expanded());
}
