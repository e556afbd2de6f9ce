/*
 * Drives a chat view model against a fake HTTP server and checks what approving, rejecting and
 * clearing do to its cards, messages and requests. A test registers the server's answers first,
 * then takes a model and puts cards into it. It runs the action to its end with runSync, or
 * through approveLater when the state during the request matters. Afterwards it reads both the
 * model and the fake's request log. Work that may outlast the action, such as the refresh of the
 * file list, is awaited with waitUntil.
 */
#include "ChatFixture.h"
#include "chat/ChatTurnStage.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>

namespace {

const QByteArray kApprove = "/api/chat/approve";
const QByteArray kFiles = "/api/stackmere/personal/config";

// Each call makes a fresh random id, so two cards for the same tool are still different cards. The
// input and the signal context are held as JSON text here, but the approve request is expected to
// carry them as parsed objects.
PendingApproval card(const QString &tool)
{
    PendingApproval a;
    a.id = QUuid::createUuid();
    a.toolName = tool;
    a.toolInputJSON = R"({"to":"j@x.example"})";
    a.detail = QStringLiteral("To: j@x.example");
    a.signalContextJSON = QByteArray(R"({"step":2})");
    a.signalContextSig = QStringLiteral("sig");
    return a;
}

class ChatApprovalsTest : public ChatFixture {
protected:
    void SetUp() override
    {
        ChatFixture::SetUp();
        // A bound store, so that refreshes of the Tovrin's files show as requests.
        files.bind(QStringLiteral("acct"), QStringLiteral("cust"));
        // An empty list is enough: the tests count these requests and do not look at the files.
        fake.on("GET", kFiles).json(200, R"({"files":[]})");
    }

    // Runs the approval in the background; true once it has returned.
    std::shared_ptr<bool> approveLater(const std::shared_ptr<ChatViewModel> &model, const PendingApproval &a)
    {
        // The flag is shared because the coroutine may still be running after this method has
        // returned, and both it and the caller need the flag.
        auto done = std::make_shared<bool>(false);
        // The lambda captures nothing and takes what it needs by value. Parameters are copied into
        // the coroutine's frame, while captures would die with the lambda at the end of this
        // method.
        auto run = [](std::shared_ptr<ChatViewModel> m, PendingApproval approval,
                      std::shared_ptr<bool> finished) -> QCoro::Task<> {
            co_await m->approve(approval);
            *finished = true;
        };
        // A QCoro task starts at once and runs to its first suspension, so an approval that
        // returns early has set the flag before the caller sees it. Dropping the task object does
        // not stop the coroutine.
        auto started = run(model, a, done);
        return done;
    }
};

}  // namespace

TEST_F(ChatApprovalsTest, AnApprovedCardBecomesTheServersAnswerAndIsSaved)
{
    // Held back until releaseHeld, so the state in the middle of an approval can be examined.
    fake.on("POST", kApprove).reply(FakeAnswer::json(200, R"({"success":true,"message":"E-mail sent."})").held());
    const auto model = chat();
    model->setConversationId(QStringLiteral("conv-1"));
    ChatTurnStage(*model).setRunId(QStringLiteral("run-1"));
    const PendingApproval mail = card(QStringLiteral("send_email"));
    const PendingApproval other = card(QStringLiteral("create_invoice"));
    model->setPendingApprovals({mail, other});

    const auto first = approveLater(model, mail);
    // A second approval of a card already under way returns at once, which is why its flag is true
    // before any event has been processed. It must not send a second request.
    const auto second = approveLater(model, mail);
    EXPECT_TRUE(*second);
    EXPECT_EQ(model->approvingIDs(), QSet<QUuid>{mail.id});
    ASSERT_TRUE(fake.waitForRequests(1));
    // The conversation and run ids set above travel with the request, and both JSON texts arrive
    // as nested objects.
    EXPECT_EQ(fake.requests().at(0).json(), QJsonObject({{"tool_name", "send_email"},
                                                         {"tool_input", QJsonObject{{"to", "j@x.example"}}},
                                                         {"session_id", model->sessionId()},
                                                         {"role_id", "r1"},
                                                         {"conversation_id", "conv-1"},
                                                         {"steering_run_id", "run-1"},
                                                         {"signal_context", QJsonObject{{"step", 2}}},
                                                         {"signal_context_sig", "sig"}}));
    fake.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return *first; }));

    EXPECT_EQ(requestCount("POST", kApprove), 1);
    ASSERT_EQ(model->messages().size(), 1);
    EXPECT_EQ(model->messages()[0].author, ChatMessage::Author::assistant);
    EXPECT_EQ(model->messages()[0].text, QStringLiteral("E-mail sent."));
    // The approved card is taken out by its id, and the other one stays.
    ASSERT_EQ(model->pendingApprovals().size(), 1);
    EXPECT_EQ(model->pendingApprovals()[0].id, other.id);
    EXPECT_TRUE(model->approvingIDs().isEmpty());
    EXPECT_FALSE(model->errorMessage());
    // Read without waiting: the save has to reach the server before approve returns.
    const QList<FakeRequest> saves = fake.requestsTo("POST", "/api/console/chat/conversations/conv-1/messages");
    ASSERT_EQ(saves.size(), 1);
    const QJsonArray saved = saves[0].json().value("messages").toArray();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].toObject().value("content").toString(), QStringLiteral("E-mail sent."));
    // The refresh may come after approve has returned, so it is waited for.
    EXPECT_TRUE(waitUntil([&] { return requestCount("GET", kFiles) == 1; }));
}

TEST_F(ChatApprovalsTest, WithoutAConversationTheAnswerIsShownButNotSaved)
{
    fake.on("POST", kApprove).json(200, R"({"success":true})");
    const auto model = chat();
    const PendingApproval mail = card(QStringLiteral("send_email"));
    model->setPendingApprovals({mail});
    runSync(model->approve(mail));
    ASSERT_EQ(model->messages().size(), 1);
    // The answer holds no message, so a fixed text takes its place.
    EXPECT_EQ(model->messages()[0].text, QStringLiteral("Action completed."));
    EXPECT_TRUE(model->pendingApprovals().isEmpty());
    // The key is left out altogether, not sent as null.
    EXPECT_EQ(fake.requestsTo("POST", kApprove).at(0).json().contains("conversation_id"), false);
    for (const FakeRequest &r : fake.requests())
        EXPECT_FALSE(r.path.endsWith("/messages"));
}

TEST_F(ChatApprovalsTest, AFailedApprovalShowsItsErrorAndKeepsTheCard)
{
    fake.on("POST", kApprove).reply(FakeAnswer::text(500, "busy"));
    const auto model = chat();
    const PendingApproval mail = card(QStringLiteral("send_email"));
    model->setPendingApprovals({mail});
    runSync(model->approve(mail));
    // The status and the body of the answer together make up the error text.
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Server 500: busy"));
    EXPECT_EQ(model->pendingApprovals(), QList<PendingApproval>{mail});
    // The id must leave this set on failure too. If it stayed, another attempt would be taken for
    // one under way and return without a request.
    EXPECT_TRUE(model->approvingIDs().isEmpty());
    EXPECT_TRUE(model->messages().isEmpty());
    // The file list is refreshed after a failed approval as well.
    EXPECT_TRUE(waitUntil([&] { return requestCount("GET", kFiles) == 1; }));
}

TEST_F(ChatApprovalsTest, AnApprovalSettlesTheStepThatWaitedForIt)
{
    // The id doubles as the sequence number and the tool name as the label, so a step is told
    // apart by two values.
    const auto step = [](qint64 id, const QString &tool, ToolStep::State state, std::optional<QString> summary) {
        ToolStep s;
        s.id = id;
        s.seq = id;
        s.tool = tool;
        s.label = tool;
        s.state = state;
        s.summary = std::move(summary);
        return s;
    };
    const QString awaiting = QStringLiteral("Awaiting approval");
    ChatMessage older;
    older.id = QStringLiteral("a-old");
    older.author = ChatMessage::Author::assistant;
    older.text = QStringLiteral("Earlier draft.");
    older.toolSteps = {step(1, QStringLiteral("send_email"), ToolStep::State::waiting, awaiting)};
    // Copied from the older message, so it stays an assistant message. Both now hold a waiting
    // send_email step, and an approval has to choose between them.
    ChatMessage answer = older;
    answer.id = QStringLiteral("a-new");
    answer.text = QStringLiteral("I drafted the e-mail.");
    answer.toolSteps = {step(1, QStringLiteral("web_search"), ToolStep::State::done, QStringLiteral("3 results")),
                        step(2, QStringLiteral("send_email"), ToolStep::State::waiting, awaiting),
                        step(3, QStringLiteral("create_invoice"), ToolStep::State::waiting, awaiting)};
    // The cards carry random ids that no step knows. What links a card to a step here is the tool
    // name.
    const PendingApproval mail = card(QStringLiteral("send_email"));
    const PendingApproval invoice = card(QStringLiteral("create_invoice"));

    // A refused approval changes no step.
    fake.on("POST", kApprove).reply(FakeAnswer::text(500, "busy"));
    const auto model = chat();
    model->setMessages({older, answer});
    model->setPendingApprovals({mail, invoice});
    runSync(model->approve(mail));
    EXPECT_EQ(model->messages().at(1).toolSteps, answer.toolSteps);
    // Steps 2 and 3 are waiting, which gives the two that need attention.
    EXPECT_EQ(ToolStep::listSummary(model->messages().at(1).toolSteps),
              QStringLiteral("3 steps \u00B7 2 need attention"));

    // Registering the route again replaces the 500, so the same card can now be approved.
    fake.on("POST", kApprove).json(200, R"({"success":true,"message":"E-mail sent."})");
    model->setErrorMessage(std::nullopt);
    runSync(model->approve(mail));
    // The two messages from above plus the server's answer, added at the end.
    ASSERT_EQ(model->messages().size(), 3);
    const QList<ToolStep> &steps = model->messages().at(1).toolSteps;
    EXPECT_EQ(steps.at(1).state, ToolStep::State::done);
    // The old "Awaiting approval" text is removed, and the server's message is not put in its
    // place.
    EXPECT_EQ(steps.at(1).summary, std::nullopt);
    EXPECT_EQ(steps.at(2).state, ToolStep::State::waiting) << "another tool's step still waits";
    EXPECT_EQ(steps.at(0), answer.toolSteps.at(0));
    EXPECT_EQ(model->messages().at(0).toolSteps, older.toolSteps) << "only the newest waiting step of that tool";
    EXPECT_EQ(ToolStep::listSummary(steps), QStringLiteral("3 steps \u00B7 1 needs attention"));

    // With no step left waiting, the summary drops its second half.
    runSync(model->approve(invoice));
    EXPECT_EQ(ToolStep::listSummary(model->messages().at(1).toolSteps), QStringLiteral("3 steps"));
}

TEST_F(ChatApprovalsTest, RejectingRemovesTheCardWithoutARequest)
{
    const auto model = chat();
    const PendingApproval mail = card(QStringLiteral("send_email"));
    model->setPendingApprovals({mail});
    // Created after the card was set, so the spy counts the signals of the rejections alone.
    QSignalSpy changes(model.get(), &ChatViewModel::pendingApprovalsChanged);
    model->reject(mail);
    EXPECT_TRUE(model->pendingApprovals().isEmpty());
    // Rejecting a card that is already gone still emits the signal, hence the count of two.
    model->reject(mail);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(ChatApprovalsTest, ClearingStartsAFreshSessionAndDeletesTheStoredConversation)
{
    // No conversation means there is nothing to delete, and deleteStatus then plays no part.
    struct Case {
        const char *name;
        std::optional<QString> conversation;
        int deleteStatus;
    };
    const Case cases[] = {
        {"never stored", std::nullopt, 204},
        {"stored", QStringLiteral("conv-1"), 204},
        {"stored, delete fails", QStringLiteral("conv-2"), 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fake is shared by the cases, so its log is emptied to make the request count belong
        // to this one.
        fake.clearLog();
        const auto model = store->startNewChat(role("r1", "Atlas"));
        kept.push_back(model);
        if (c.conversation)
            fake.on("DELETE", "/api/console/chat/conversations/" + c.conversation->toUtf8()).status(c.deleteStatus);
        // Fills the state that clearing must drop along with the draft and the queued follow-up
        // that it must keep.
        ChatMessage m;
        m.id = QStringLiteral("m1");
        m.text = QStringLiteral("Hi");
        model->setMessages({m});
        model->setPendingApprovals({card(QStringLiteral("x"))});
        model->setErrorMessage(QStringLiteral("old"));
        model->setConversationId(c.conversation);
        model->setInput(QStringLiteral("draft"));
        ChatTurnStage(*model).setQueuedFollowUp(QStringLiteral("later"));
        const QString oldSession = model->sessionId();

        runSync(model->clearConversation());

        EXPECT_TRUE(model->messages().isEmpty());
        EXPECT_TRUE(model->pendingApprovals().isEmpty());
        // Covers the old error and also the case where the delete answers 500: that failure is not
        // shown, and the chat is cleared regardless.
        EXPECT_FALSE(model->errorMessage());
        EXPECT_FALSE(model->conversationId());
        EXPECT_NE(model->sessionId(), oldSession);
        // The new id is built from the role id and eight upper-case hex digits, for example
        // macos-r1-0A1B2C3D.
        EXPECT_TRUE(QRegularExpression("^macos-r1-[0-9A-F]{8}$").match(model->sessionId()).hasMatch());
        EXPECT_EQ(model->input(), QStringLiteral("draft"));
        EXPECT_EQ(model->queuedFollowUp(), QStringLiteral("later"));
        EXPECT_EQ(fake.requests().size(), c.conversation ? 1 : 0);
        if (c.conversation) {
            EXPECT_EQ(fake.requests().at(0).method, "DELETE");
        }
    }
}

TEST_F(ChatApprovalsTest, AfterClearingTheHistoryLoadsOnlyForTheNextConversation)
{
    const QByteArray first = "/api/console/chat/conversations/conv-1/messages";
    const QByteArray next = "/api/console/chat/conversations/conv-2/messages";
    fake.on("GET", first).json(200, R"({"messages":[]})");
    fake.on("GET", next)
        .json(200, R"({"messages":[{"id":"m","role":"user","content":"Back","ts":"2025-03-01T10:00:00Z"}]})");
    Conversation stored;
    stored.id = QStringLiteral("conv-1");
    const auto model = store->openConversation(stored, role("r1", "Atlas"));
    kept.push_back(model);
    // The request is logged before its answer has been handled, so the loading flag is checked
    // too. Otherwise the clearing below could overlap with the load.
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", first) == 1 && !model->isLoadingHistory(); }));

    runSync(model->clearConversation());
    // Clearing removed the conversation id, so this call has nothing to load and starts no task.
    model->loadHistory();
    EXPECT_FALSE(model->loadTask());
    model->setConversationId(QStringLiteral("conv-2"));
    model->loadHistory();
    ASSERT_TRUE(waitUntil([&] { return model->messages().size() == 1; }));
    // The first conversation is not fetched again, neither by the call without an id nor by the
    // one for the new id.
    EXPECT_EQ(requestCount("GET", first), 1);
    EXPECT_EQ(requestCount("GET", next), 1);
}
