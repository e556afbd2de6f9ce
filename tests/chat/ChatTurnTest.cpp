/*
 * Plays whole chat turns against a fake server: a test sends a message with say(), writes the
 * server's lines into the stream it gets back, and checks the transcript, the composer and the
 * outgoing requests. Arrived text first collects in pendingChunk() and reaches the bubble when the
 * clock advances or the turn ends, so a test waits for the pending text before moving the clock.
 * Final text, identifiers and saves are checked after settle(). Two table tests at the end of
 * their topics call static text helpers directly and need no turn.
 */
#include "ChatFixture.h"
#include "chat/ChatTurnStage.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>

namespace {

// The first status stands from sending until the server says something, the second once answer
// text arrives. Both end in the single ellipsis character U+2026, so a label with three dots would
// not compare equal.
const QString kThinking = QStringLiteral("Thinking\u2026");
const QString kResponding = QStringLiteral("Responding\u2026");

// Pieces are joined exactly as they come, so any space between words has to be in the text: "Both
// are " and "scheduled." give "Both are scheduled."
QJsonObject chunk(const QString &text)
{
    return {{"chunk", text}};
}

// Only the name and the key come back in the checks, as "a.pdf (key: k1)" in the outgoing message.
// The other values are fixed filler.
StackmereFileRef fileRef(const QString &name, const QString &key)
{
    StackmereFileRef ref;
    ref.customerId = QStringLiteral("cust");
    ref.roleId = QStringLiteral("r1");
    ref.bucket = QStringLiteral("bucket");
    ref.key = key;
    ref.filename = name;
    return ref;
}

// An entry counts as finished even without a reference; it is then listed by name alone, with no
// key. Tests that need a running upload overwrite the state afterwards.
ChatViewModel::Attachment ready(const QString &name, std::optional<StackmereFileRef> ref)
{
    ChatViewModel::Attachment entry;
    entry.id = QUuid::createUuid();
    entry.name = name;
    entry.state = ChatViewModel::Attachment::State::done();
    entry.ref = std::move(ref);
    return entry;
}

// Extends the chat fixture with a record of completed turns, so a test can tell a turn that ended
// with an answer from one that failed or came back empty.
class ChatTurnTest : public ChatFixture {
protected:
    void SetUp() override
    {
        // The store used below belongs to the base fixture, so its set-up comes first.
        ChatFixture::SetUp();
        store->setOnTurnComplete([this](const Role &r) { finished.append(r.roleId); });
    }

    // The assistant bubble of the latest turn.
    static const ChatMessage &answer(const std::shared_ptr<ChatViewModel> &model) { return model->messages().last(); }

    // One role id for each completed turn. It stays empty after an error line, after a 401 and
    // after an answer with neither text nor approvals.
    QStringList finished;
};

}  // namespace

// One message is already in the transcript, so the user's bubble lands at index 1 and the answer
// at index 2. The index checks below depend on that.
TEST_F(ChatTurnTest, TheRoadOfOneMessage)
{
    const auto model = chat();
    // The file names travel in the request under edge_context, apart from the attachments.
    model->setAvailableFiles({QStringLiteral("notes.txt")});
    ChatMessage earlier;
    earlier.id = QStringLiteral("m0");
    earlier.author = ChatMessage::Author::assistant;
    // The padding shows two treatments of a quoted message: the reply reference on the user's
    // bubble keeps this text unchanged, while the quote in the request is trimmed.
    earlier.text = QStringLiteral("  Shall I pay both invoices?\n");
    model->setMessages({earlier});
    model->setReplyingTo(earlier);
    // A half-finished upload must neither hold up the message nor go with it: it stays in the tray
    // and is missing from the bubble and from the file note.
    auto stillUploading = ready(QStringLiteral("big.mov"), std::nullopt);
    stillUploading.state = ChatViewModel::Attachment::State::uploading(0.5);
    model->setAttachments({ready(QStringLiteral("a.pdf"), fileRef("a.pdf", "k1")), stillUploading});
    // The spies start after setMessages(), so the counts below cover only what the turn itself
    // does.
    QSignalSpy inserted(model.get(), &ChatViewModel::messagesInserted);
    QSignalSpy updated(model.get(), &ChatViewModel::messageUpdated);
    QSignalSpy renamed(model.get(), &ChatViewModel::messageIdChanged);

    FakeStream *stream = say(model, QStringLiteral("  Yes, pay them\n"));
    ASSERT_TRUE(stream);

    // At once: composer cleared, two bubbles, streaming, a conversation made.
    EXPECT_EQ(model->input(), QString());
    EXPECT_TRUE(model->isStreaming());
    EXPECT_EQ(model->status(), kThinking);
    EXPECT_FALSE(model->replyingTo());
    ASSERT_EQ(model->messages().size(), 3);
    const ChatMessage user = model->messages()[1];
    EXPECT_EQ(user.author, ChatMessage::Author::user);
    EXPECT_EQ(user.text, QStringLiteral("Yes, pay them"));
    EXPECT_EQ(user.replyTo, (ReplyReference{ChatMessage::Author::assistant, earlier.text}));
    ASSERT_EQ(user.attachments.size(), 1);
    EXPECT_EQ(user.attachments[0].name, QStringLiteral("a.pdf"));
    EXPECT_TRUE(answer(model).isStreaming);
    EXPECT_EQ(answer(model).text, QString());
    // Only finished entries leave the tray.
    ASSERT_EQ(model->attachments().size(), 1);
    EXPECT_EQ(model->attachments()[0].name, QStringLiteral("big.mov"));
    // Two separate insertions, one for each bubble. The first argument of the signal is the index:
    // 1 for the user's message, then 2 for the empty answer.
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(inserted.at(0).at(0).value<qsizetype>(), 1);
    EXPECT_EQ(inserted.at(1).at(0).value<qsizetype>(), 2);
    ASSERT_TRUE(model->conversationId());
    // The client makes this identifier itself before the request goes out, with upper-case hex
    // groups of 8 and 3 digits. The turn id checked further down is a lower-case UUID of 36
    // characters without braces.
    EXPECT_TRUE(QRegularExpression("^conv-mac-[0-9A-F]{8}-[0-9A-F]{3}$").match(*model->conversationId()).hasMatch());

    const QJsonObject body = stream->request().json();
    const QString note = QStringLiteral(
        "[The user just attached the following file(s) to Stackmere: a.pdf (key: k1). Read them with your Stackmere "
        "tools (read_stackmere_file / query_stackmere_data / analyze_stackmere_file) to answer.]");
    const QString context = QStringLiteral(
        "[Reply context \u2014 the user is responding specifically to your own earlier message (you are Atlas), "
        "quoted between the markers below. Treat their reply as directed at this message and resolve any references "
        "like \"this\", \"that\", or \"it\" against it.\n\u2500\u2500\u2500\u2500 quoted message "
        "\u2500\u2500\u2500\u2500\nShall I pay both invoices?\n\u2500\u2500\u2500\u2500 end quoted message "
        "\u2500\u2500\u2500\u2500]");
    // The message has three parts with a blank line between them: reply context, typed text, file
    // note. The next field, display_message, carries the trimmed typed text alone, without the
    // additions.
    EXPECT_EQ(body.value("message").toString(), context + "\n\nYes, pay them\n\n" + note);
    EXPECT_EQ(body.value("display_message").toString(), QStringLiteral("Yes, pay them"));
    EXPECT_EQ(body.value("session_id").toString(), model->sessionId());
    EXPECT_EQ(body.value("role_id").toString(), QStringLiteral("r1"));
    EXPECT_EQ(body.value("conversation_id").toString(), *model->conversationId());
    EXPECT_TRUE(QRegularExpression("^[0-9a-f-]{36}$").match(body.value("turn_id").toString()).hasMatch());
    EXPECT_EQ(body.value("turn_id").toString(), model->turnId());
    EXPECT_EQ(body.value("edge_context").toObject().value("available_files").toArray(), QJsonArray{"notes.txt"});

    // The answer streams: run, status, a tool, text.
    stream->write(data({{"run", QJsonObject{{"id", "run-1"}, {"status", "running"}}}}));
    stream->write(data({{"status", "Looking around"}}));
    // The lines are read in order, so once this status shows, the run line before it has been
    // handled and the run id can be checked without another wait.
    ASSERT_TRUE(waitUntil([&] { return model->status() == QStringLiteral("Looking around"); }));
    EXPECT_EQ(model->runId(), QStringLiteral("run-1"));
    stream->write(data({{"tool_event", QJsonObject{{"tool", "web_search"}, {"seq", 1}, {"status", "running"}}}}));
    ASSERT_TRUE(waitUntil([&] { return model->status() == QStringLiteral("Searching\u2026"); }));
    ASSERT_EQ(answer(model).toolSteps.size(), 1);
    // The same seq as before means the same step: this event moves the existing step to done, and
    // the count stays at 1 instead of growing to 2.
    stream->write(data({{"tool_event", QJsonObject{{"tool", "web_search"},
                                                   {"seq", 1},
                                                   {"status", "done"},
                                                   {"activity_code", "results"},
                                                   {"result_count", 3}}}}));
    stream->write(data(chunk("Both are ")));
    stream->write(data(chunk("scheduled.")));
    // Both pieces have to be pending before the clock moves. Otherwise the advance could pass
    // before the second arrives, and the bubble would lack "scheduled."
    ASSERT_TRUE(waitUntil([&] { return model->pendingChunk() == QStringLiteral("Both are scheduled."); }));
    EXPECT_EQ(model->status(), kResponding);
    ASSERT_EQ(answer(model).toolSteps.size(), 1);
    EXPECT_EQ(answer(model).toolSteps[0].state, ToolStep::State::done);
    clock->advance(60ms);
    EXPECT_EQ(answer(model).text, QStringLiteral("Both are scheduled."));

    // The server stored the turn under its own identifiers.
    stream->write(data({{"history", QJsonObject{{"user_id", "m-u"}, {"assistant_id", "m-a"}}}}));
    // This line is what keeps the client from storing the turn itself. With it, the chat request
    // stays the only request; without it a save would follow.
    stream->write(data({{"history_saved", true}}));
    stream->write(data({{"done", true}}));
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(model->status(), std::nullopt);
    EXPECT_EQ(model->messages()[1].id, QStringLiteral("m-u"));
    EXPECT_EQ(answer(model).id, QStringLiteral("m-a"));
    EXPECT_FALSE(answer(model).isStreaming);
    EXPECT_EQ(answer(model).text, QStringLiteral("Both are scheduled."));
    EXPECT_EQ(renamed.count(), 2);
    EXPECT_FALSE(model->errorMessage());
    EXPECT_EQ(finished, QStringList{"r1"});
    // Saved by the server: the client saves nothing.
    EXPECT_EQ(fake.requests().size(), 1);
    EXPECT_TRUE(waitUntil([&] { return stream->clientClosed(); }));
    // Every in-place change named its message.
    for (const QList<QVariant> &args : updated)
        EXPECT_GE(args.at(0).value<qsizetype>(), 1);

    // A second turn keeps the conversation.
    const QString conversation = *model->conversationId();
    FakeStream *second = say(model, QStringLiteral("Thanks"));
    EXPECT_EQ(second->request().json().value("conversation_id").toString(), conversation);
    // The text may also arrive whole in the closing line, with no chunks before it.
    second->write(data({{"done", true}, {"response", "You're welcome."}}));
    ASSERT_TRUE(settle(model));
}

// The older message puts the answer at index 2 and shows that a write leaves other messages
// untouched.
TEST_F(ChatTurnTest, ChunksReachTheBubbleTogetherAtMostSixtyMillisecondsAfterTheFirst)
{
    const auto model = chat();
    ChatMessage earlier;
    earlier.id = QStringLiteral("earlier");
    earlier.text = QStringLiteral("Before");
    model->setMessages({earlier});
    FakeStream *stream = say(model, QStringLiteral("Hi"));
    // These spies are created after say(), so inserting the two bubbles is not counted and exactly
    // one change is expected from the first burst.
    QSignalSpy messages(model.get(), &ChatViewModel::messagesChanged);
    QSignalSpy updated(model.get(), &ChatViewModel::messageUpdated);

    stream->write(data(chunk("a")));
    ASSERT_TRUE(waitUntil([&] { return model->pendingChunk() == QStringLiteral("a"); }));
    clock->advance(10ms);
    stream->write(data(chunk("b")));
    ASSERT_TRUE(waitUntil([&] { return model->pendingChunk() == QStringLiteral("ab"); }));
    // The second piece joins the wait begun by the first. A second sleeper would mean that each
    // piece restarts or adds a wait, and a steady flow could then delay the text.
    EXPECT_EQ(clock->sleepers(), 1);
    // The wait runs from the first piece: 10 ms passed before "b", and 49 more make 59, so the
    // bubble is still empty. One more millisecond makes 60, and "ab" is written in one go.
    clock->advance(49ms);
    EXPECT_EQ(answer(model).text, QString());
    EXPECT_EQ(messages.count(), 0);
    clock->advance(1ms);
    EXPECT_EQ(answer(model).text, QStringLiteral("ab"));
    EXPECT_EQ(messages.count(), 1);
    // The write touches the streaming message alone, and says which it is.
    ASSERT_EQ(updated.count(), 1);
    EXPECT_EQ(updated.at(0).at(0).value<qsizetype>(), 2);
    EXPECT_EQ(updated.at(0).at(1).toString(), answer(model).id);
    EXPECT_EQ(model->messages()[0].text, QStringLiteral("Before"));
    // A finished flush leaves no task behind, so the next piece can start a wait of its own.
    EXPECT_FALSE(model->flushTask());

    // The next burst starts its own wait.
    stream->write(data(chunk("c")));
    ASSERT_TRUE(waitUntil([&] { return model->pendingChunk() == QStringLiteral("c"); }));
    clock->advance(59ms);
    EXPECT_EQ(answer(model).text, QStringLiteral("ab"));
    clock->advance(1ms);
    EXPECT_EQ(answer(model).text, QStringLiteral("abc"));
    stream->write(data({{"done", true}}));
    ASSERT_TRUE(settle(model));
}

// The clock is never advanced here, so the chunks are still pending when a replacement or the end
// of the turn decides what becomes of them.
TEST_F(ChatTurnTest, ReplacementsAndTheEndDecideTheAnswerText)
{
    struct Case {
        const char *name;
        QList<QJsonObject> lines;
        QString text;
    };
    // Text that is not empty replaces what came before, while empty text changes nothing and loses
    // nothing. In the fourth case "one" survives the empty reply and " two" is appended, giving
    // "one two"; in the first, "draft" is dropped for "Final".
    const Case cases[] = {
        {"replace drops the unwritten chunks", {chunk("draft"), {{"replace", "Final"}}, {{"done", true}}}, "Final"},
        {"done with text replaces", {chunk("partial"), {{"done", true}, {"response", "Complete"}}}, "Complete"},
        {"done with empty text keeps", {chunk("kept"), {{"done", true}, {"response", ""}}}, "kept"},
        {"empty reply only flushes", {chunk("one"), {{"reply", ""}}, chunk(" two"), {{"done", true}}}, "one two"},
        {"reply with text replaces", {chunk("x"), {{"reply", "Reply"}}, {{"done", true}}}, "Reply"},
        {"a fallback text replaces", {chunk("x"), {{"text", "Fallback"}}, {{"done", true}}}, "Fallback"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new chat for each case keeps texts and errors of an earlier case out of the next one.
        const auto model = store->startNewChat(role("r1", "Atlas"));
        kept.push_back(model);
        FakeStream *stream = say(model, QStringLiteral("Go"));
        for (const QJsonObject &line : c.lines)
            stream->write(data(line));
        ASSERT_TRUE(settle(model));
        EXPECT_EQ(answer(model).text, c.text);
        EXPECT_FALSE(model->errorMessage());
        EXPECT_EQ(model->pendingChunk(), QString());
    }
}

TEST_F(ChatTurnTest, AnErrorAfterTextKeepsTheTextAndSkipsTheSaveAndTheNotice)
{
    const auto model = chat();
    FakeStream *stream = say(model, QStringLiteral("Go"));
    stream->write(data(chunk("Half")));
    stream->write(data({{"error", "The Tovrin stopped."}}));
    // Reading ends at the error line. Had this piece been taken in, the answer would be "Halfnever
    // read".
    stream->write(data(chunk("never read")));
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(answer(model).text, QStringLiteral("Half"));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("The Tovrin stopped."));
    EXPECT_TRUE(finished.isEmpty());
    // The chat request is the only one: a turn that ended in an error is not saved by the client,
    // even though its partial text stays visible.
    EXPECT_EQ(fake.requests().size(), 1);

    // An error before any text shows in the bubble.
    FakeStream *second = say(model, QStringLiteral("Again"));
    second->write(data({{"error", "No capacity"}}));
    ASSERT_TRUE(settle(model));
    // The error text gets a warning sign in front, followed by the variation selector U+FE0F,
    // which is part of the compared text.
    EXPECT_EQ(answer(model).text, QStringLiteral("\u26A0\uFE0F No capacity"));
}

TEST_F(ChatTurnTest, AnUnauthorizedAnswerShowsNothing)
{
    // The answer is a plain 401 and not a stream, so this test fills in and sends the composer by
    // hand and waits for the request.
    fake.on("POST", "/api/chat").reply(FakeAnswer::json(401, R"({"error":"unauthorized"})"));
    const auto model = chat();
    model->setInput(QStringLiteral("Hi"));
    model->send();
    ASSERT_TRUE(fake.waitForRequests(1));
    ASSERT_TRUE(settle(model));
    // A 401 passes silently, unlike an error line in the stream, which sets the error message.
    EXPECT_FALSE(model->errorMessage());
    // The empty answer goes; the user's message stays.
    ASSERT_EQ(model->messages().size(), 1);
    EXPECT_EQ(model->messages()[0].text, QStringLiteral("Hi"));
    EXPECT_TRUE(finished.isEmpty());
}

TEST_F(ChatTurnTest, AnApprovalOnlyAnswerAsksAndIsSavedByTheClient)
{
    const auto model = chat();
    FakeStream *stream = say(model, QStringLiteral("Mail Jordan"));
    stream->write(data({{"approval_required", QJsonObject{{"tool_name", "send_email"},
                                                          {"tool_input", QJsonObject{{"to", "j@x.example"}}}}}}));
    stream->write(data(chunk("not read")));
    stream->write(data({{"history_saved", true}}));
    ASSERT_TRUE(settle(model));
    // This sentence is used because no answer text came before the approval. A turn that already
    // has text keeps its own, as the whole-conversation test shows.
    const QString ask = QStringLiteral("I'd like to run the action(s) below \u2014 approve to proceed.");
    EXPECT_EQ(answer(model).text, ask);
    ASSERT_EQ(model->pendingApprovals().size(), 1);
    EXPECT_EQ(model->pendingApprovals()[0].toolName, QStringLiteral("send_email"));
    // No save confirmation was read: the client stores the turn itself.
    ASSERT_TRUE(waitUntil([&] { return fake.requests().size() == 2; }));
    const FakeRequest save = fake.requests().at(1);
    EXPECT_EQ(save.path, "/api/console/chat/conversations/" + model->conversationId()->toUtf8() + "/messages");
    const QJsonArray saved = save.json().value("messages").toArray();
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[1].toObject().value("content").toString(), ask);
    EXPECT_EQ(finished, QStringList{"r1"});

    // The next turn drops the approvals it did not act on.
    say(model, QStringLiteral("Never mind"));
    EXPECT_TRUE(model->pendingApprovals().isEmpty());
}

TEST_F(ChatTurnTest, AnAnswerWithoutTextOrApprovalsLeavesNoBubbleAndNoFollowUp)
{
    const auto model = chat();
    FakeStream *stream = say(model, QStringLiteral("Hi"));
    // The follow-up is placed straight into the model's state, without going through
    // queueFollowUp().
    ChatTurnStage(*model).setQueuedFollowUp(QStringLiteral("And then?"));
    stream->write(data({{"status", "Thinking hard"}}));
    // The stream ends without a done line. A status alone is no answer, so the empty bubble is
    // removed, the turn is not reported as complete, and the follow-up stays queued instead of
    // being sent.
    stream->finish();
    ASSERT_TRUE(settle(model));
    ASSERT_EQ(model->messages().size(), 1);
    EXPECT_EQ(model->messages()[0].author, ChatMessage::Author::user);
    EXPECT_EQ(model->queuedFollowUp(), QStringLiteral("And then?"));
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_EQ(fake.requests().size(), 1);
}

TEST_F(ChatTurnTest, TheComposerSendsTrimmedTextOrFinishedAttachmentsOnly)
{
    const auto model = chat();
    model->setInput(QStringLiteral(" \n\t "));
    EXPECT_FALSE(model->canSend());
    // Sending with only white space does nothing at all: the input is not even trimmed or cleared,
    // and no task starts.
    model->send();
    EXPECT_EQ(model->input(), QStringLiteral(" \n\t "));
    EXPECT_FALSE(model->sendTask());

    // A reply alone sends nothing and stays.
    ChatMessage quoted;
    quoted.id = QStringLiteral("q");
    quoted.text = QStringLiteral("x");
    model->setReplyingTo(quoted);
    model->send();
    EXPECT_TRUE(model->replyingTo());

    // An upload still in progress does not make the message sendable; at least one finished entry
    // or some text is needed.
    auto uploading = ready(QStringLiteral("c.png"), std::nullopt);
    uploading.state = ChatViewModel::Attachment::State::uploading(0.1);
    model->setAttachments({uploading});
    EXPECT_FALSE(model->canSend());

    // Attachments without text: the note with its stand-in sentence.
    model->setAttachments(
        {ready(QStringLiteral("a.pdf"), fileRef("a.pdf", "k1")), ready(QStringLiteral("b.txt"), std::nullopt)});
    model->setReplyingTo(std::nullopt);
    model->setInput(QString());
    EXPECT_TRUE(model->canSend());
    FakeStream *stream = say(model, QString());
    const QJsonObject body = stream->request().json();
    EXPECT_EQ(body.value("message").toString(),
              QStringLiteral("Please review the attached file(s).\n\n[The user just attached the following file(s) "
                             "to Stackmere: a.pdf (key: k1), b.txt. Read them with your Stackmere tools "
                             "(read_stackmere_file / query_stackmere_data / analyze_stackmere_file) to answer.]"));
    EXPECT_EQ(body.value("display_message").toString(), QString());
    EXPECT_EQ(model->messages()[0].text, QString());
    EXPECT_EQ(model->messages()[0].attachments.size(), 2);
    EXPECT_TRUE(model->attachments().isEmpty());
    EXPECT_FALSE(model->canSend());
    stream->write(data({{"done", true}}));
    ASSERT_TRUE(settle(model));
}

// The limit counts characters as a reader sees them, not code units, so a cut never separates a
// letter from its accent.
TEST_F(ChatTurnTest, ReplyContextQuotesAtMostSevenHundredCharacters)
{
    struct Case {
        const char *name;
        int length;
        ChatMessage::Author author;
        QString outgoing;
        bool cut;
    };
    // The first two cases sit on either side of the limit: 700 characters are quoted whole, 701
    // are cut. The third checks the wording for the user's own message and an empty outgoing text.
    const Case cases[] = {
        {"700 of an answer", 700, ChatMessage::Author::assistant, "Go", false},
        {"701 of an answer", 701, ChatMessage::Author::assistant, "Go", true},
        {"own message, nothing typed", 5, ChatMessage::Author::user, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChatMessage quoted;
        quoted.author = c.author;
        // Each "e\u0301" is one character made of two code points.
        for (int i = 0; i < c.length; ++i)
            quoted.text += QStringLiteral("e\u0301");
        const QString result = ChatViewModel::replyContext(c.outgoing, quoted, QStringLiteral("Atlas"));
        // Each character takes two UTF-16 units, so 700 characters are 1400 units. For 701 the
        // expected quote is the first 1400 units and an ellipsis; a limit on units would already
        // have cut at 350 characters.
        const QString quote = c.cut ? QString(quoted.text).left(1400) + QStringLiteral("\u2026") : quoted.text;
        // The line breaks on both sides pin the whole quote: an uncut or shorter one would not
        // match between them.
        EXPECT_TRUE(result.contains("\n" + quote + "\n")) << result.toStdString();
        EXPECT_EQ(result.contains(QStringLiteral("(you are Atlas)")), c.author == ChatMessage::Author::assistant);
        EXPECT_EQ(result.contains(QStringLiteral("their own earlier message")), c.author == ChatMessage::Author::user);
        // With nothing typed the context ends at the closing marker, with no trailing blank line.
        // Otherwise a blank line and the outgoing text follow.
        if (c.outgoing.isEmpty())
            EXPECT_TRUE(result.endsWith(QStringLiteral("end quoted message \u2500\u2500\u2500\u2500]")));
        else
            EXPECT_TRUE(result.endsWith(QStringLiteral("\u2500\u2500\u2500\u2500]\n\n") + c.outgoing));
    }
}

TEST_F(ChatTurnTest, ToolNamesGiveTheirWorkingLabels)
{
    // Case does not matter, and the more specific rule has to win: "stackmere_read_file" is about
    // the user's files, plain "read_file" is not. Names without a label of their own are shown
    // with underscores as spaces and trimmed, so " _odd_name_ " becomes "odd name"; "__" leaves
    // nothing and falls back to the bare "Working".
    const std::pair<QString, QString> cases[] = {
        {"create_pdf_report", "Creating PDF\u2026"},
        {"stackmere_search", "Searching your data\u2026"},
        {"stackmere_read_file", "Reading your files\u2026"},
        {"Stackmere_Upload", "Saving to Stackmere\u2026"},
        {"stackmere_list", "Working with Stackmere\u2026"},
        {"read_file", "Reading the file\u2026"},
        {"send_slack_message", "Running send slack message\u2026"},
        {"__", "Working\u2026"},
        {"Gmail_Send", "Working on an email\u2026"},
        {"web_fetch", "Browsing the web\u2026"},
        {"generate_chart", "Working on it\u2026"},
        {" _odd_name_ ", "Running odd name\u2026"},
    };
    for (const auto &[tool, label] : cases)
        EXPECT_EQ(ChatViewModel::activityLabel(tool), label) << tool.toStdString();
}

TEST_F(ChatTurnTest, AModelDroppedFromTheStoreFinishesItsTurn)
{
    const auto model = chat();
    FakeStream *stream = say(model, QStringLiteral("Hi"));
    // The store now has another model for the same role. The running turn must still write its
    // text into the old one and report completion through the store's callback.
    const auto replacement = store->startNewChat(role("r1", "Atlas"));
    EXPECT_NE(replacement, model);
    stream->write(data(chunk("Still here")));
    stream->write(data({{"done", true}}));
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(answer(model).text, QStringLiteral("Still here"));
    EXPECT_EQ(finished, QStringList{"r1"});
}

// Runs approval, steering, stopping, a queued follow-up and reopening in one transcript, to show
// that each leaves the model fit for the next.
TEST_F(ChatTurnTest, AWholeConversationRunsInTheModel)
{
    const QByteArray conversationPath = "/api/console/chat/conversations/conv-w";
    // The first turn ends at its approval request without a save confirmation, so the client's own
    // save needs an answer here.
    fake.on("POST", conversationPath + "/messages").status(200);
    fake.on("POST", "/api/chat/approve").json(200, R"({"success":true,"message":"E-mail sent to Jordan."})");
    // The answer repeats the id from the request, since the client chooses it and the test cannot
    // know it beforehand. It ties the "received" status to the steering message that was sent.
    fake.on("POST", conversationPath + "/runs/run-2/steer").handle([](const FakeRequest &r) {
        return FakeAnswer::json(200, QJsonDocument(
                                         QJsonObject{
                                             {"run", QJsonObject{{"id", "run-2"},
                                                                 {"status", "running"},
                                                                 {"updates",
                                                                  QJsonArray{QJsonObject{{"id", r.json().value("id")},
                                                                                         {"status", "received"}}}}}}})
                                         .toJson(QJsonDocument::Compact));
    });
    fake.on("POST", conversationPath + "/runs/run-2/stop")
        .json(200, R"({"run":{"id":"run-2","status":"stopped","stop_requested":true}})");
    const auto model = chat();
    // The fixed identifier makes the model's requests meet the paths registered above; a generated
    // one would miss them.
    model->setConversationId(QStringLiteral("conv-w"));

    // A turn that works with tools and asks for approval.
    FakeStream *first = say(model, QStringLiteral("E-mail Jordan about the invoices"));
    first->write(data({{"run", QJsonObject{{"id", "run-1"}}}}));
    first->write(data({{"tool_event", QJsonObject{{"tool", "search_invoices"}, {"seq", 1}, {"status", "running"}}}}));
    first->write(data({{"tool_event", QJsonObject{{"tool", "search_invoices"}, {"seq", 1}, {"status", "done"}}}}));
    first->write(data({{"chunk", "Two invoices are due Friday."}}));
    first->write(data({{"approval_required", QJsonObject{{"tool_name", "send_email"},
                                                         {"tool_input", QJsonObject{{"to", "jordan@x.example"}}}}}}));
    ASSERT_TRUE(settle(model));
    ASSERT_EQ(model->pendingApprovals().size(), 1);
    // Both tool events carry seq 1, so they make one step.
    EXPECT_EQ(answer(model).toolSteps.size(), 1);
    EXPECT_EQ(answer(model).text, QStringLiteral("Two invoices are due Friday."));

    // The user approves; the server's answer shows as a message.
    runSync(model->approve(model->pendingApprovals().at(0)));
    EXPECT_TRUE(model->pendingApprovals().isEmpty());
    EXPECT_EQ(answer(model).text, QStringLiteral("E-mail sent to Jordan."));

    // The next turn is steered, a follow-up queued, and then it is stopped.
    FakeStream *second = say(model, QStringLiteral("Summarise the quarter"));
    second->write(data({{"run", QJsonObject{{"id", "run-2"}}}}));
    second->write(data({{"chunk", "Revenue rose"}}));
    // Steering and stopping address the run by its id in the path, so the test waits until the
    // model is ready to steer before it goes on.
    ASSERT_TRUE(waitUntil([&] { return model->canSteer(); }));
    model->steer(QStringLiteral("Keep it to one line"));
    // The steering text has become the last message, so answer() returns that message here and not
    // the assistant's bubble. Its receipt turns to received when the server's reply is read.
    ASSERT_TRUE(waitUntil([&] { return answer(model).steerState == SteerReceipt::State::received; }));
    model->queueFollowUp(QStringLiteral("Thanks, and costs?"));
    // Stopping is a request to the server. The stream stays in use until the server closes the
    // turn with the two lines below, and the follow-up queued before the stop still goes out.
    model->stop();
    ASSERT_TRUE(waitUntil([&] { return requestCount("POST", conversationPath + "/runs/run-2/stop") == 1; }));
    EXPECT_FALSE(model->canSteer());
    second->write(data({{"history_saved", true}}));
    second->write(data({{"done", true}}));

    // The queued follow-up goes out as the next turn.
    FakeStream *third = fake.waitForStream(2);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->request().json().value("display_message").toString(), QStringLiteral("Thanks, and costs?"));
    third->write(data({{"history_saved", true}}));
    third->write(data({{"done", true}, {"response", "Costs were flat."}}));
    ASSERT_TRUE(settle(model));

    QStringList shown;
    for (const ChatMessage &m : model->messages())
        shown.append(m.text);
    // The approval result and the steering text are messages of their own, so three sent questions
    // and three answers make eight entries. "Revenue rose" stays in place although its turn was
    // stopped.
    EXPECT_EQ(shown, QStringList({"E-mail Jordan about the invoices", "Two invoices are due Friday.",
                                  "E-mail sent to Jordan.", "Summarise the quarter", "Revenue rose",
                                  "Keep it to one line", "Thanks, and costs?", "Costs were flat."}));

    // Opened again later, the conversation loads from the server.
    fake.on("GET", conversationPath + "/messages")
        .json(200,
              R"({"messages":[{"id":"s2","role":"assistant","content":"Two invoices are due Friday.",)"
              R"("ts":"2025-03-01T09:30:01Z"},{"id":"s1","role":"user","content":"E-mail Jordan about the invoices",)"
              R"("ts":"2025-03-01T09:30:00Z"}]})");
    // Only the identifiers are given; the messages have to come from the server.
    Conversation stored;
    stored.id = QStringLiteral("conv-w");
    stored.sessionId = model->sessionId();
    const auto reopened = store->openConversation(stored, role("r1", "Atlas"));
    kept.push_back(reopened);
    ASSERT_TRUE(waitUntil([&] { return reopened->messages().size() == 2; }));
    // The server lists the newer answer first, at 09:30:01, and the question from 09:30:00 second.
    // The model shows them oldest first, so the question is at index 0.
    EXPECT_EQ(reopened->messages()[0].text, QStringLiteral("E-mail Jordan about the invoices"));
    EXPECT_EQ(reopened->sessionId(), model->sessionId());
}
