// Hostile or broken answers: each ends the turn cleanly, with the error text the
// chat shows for it, or is ignored.
#include "ChatFixture.h"

#include <QJsonArray>

namespace {

// Each test sends a message, scripts the raw answer and lets the chat settle. `finished` gathers
// the role ids handed to the store's turn-complete hook, so a test can tell a completed turn from
// one that merely stopped.
class ChatBadInputTest : public ChatFixture {
protected:
    void SetUp() override
    {
        // The base SetUp creates `store`, so it has to run before the hook can be attached.
        ChatFixture::SetUp();
        store->setOnTurnComplete([this](const Role &r) { finished.append(r.roleId); });
    }

    static const ChatMessage &answer(const std::shared_ptr<ChatViewModel> &model) { return model->messages().last(); }

    // A later turn still works normally.
    void expectUsable(const std::shared_ptr<ChatViewModel> &model)
    {
        FakeStream *next = say(model, QStringLiteral("Still there?"));
        // A fatal assertion here leaves just this helper; the calling test carries on.
        ASSERT_TRUE(next);
        next->write(data({{"history_saved", true}}));
        next->write(data({{"done", true}, {"response", "Yes."}}));
        ASSERT_TRUE(settle(model));
        EXPECT_EQ(answer(model).text, QStringLiteral("Yes."));
    }

    QStringList finished;
};

}  // namespace

TEST_F(ChatBadInputTest, AnAnswerThatJustStopsEndsTheTurnAsDone)
{
    const auto model = chat();
    FakeStream *stream = say(model, QStringLiteral("Hi"));
    stream->write(data({{"chunk", "All of it"}}));
    // No "done" event was sent, so the closing of the stream is what ends the turn, and it counts
    // as a normal end.
    stream->finish();
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(answer(model).text, QStringLiteral("All of it"));
    EXPECT_FALSE(answer(model).isStreaming);
    EXPECT_FALSE(model->errorMessage());
    // `settle` looks at the model and not at the hook, so the list is polled rather than compared
    // once.
    EXPECT_TRUE(waitUntil([&] { return finished == QStringList{"r1"}; }));
    expectUsable(model);
}

TEST_F(ChatBadInputTest, UnknownLinesEventsAndBrokenTextAreSkipped)
{
    const auto model = chat();
    FakeStream *stream = say(model, QStringLiteral("Hi"));
    stream->write("event: mystery\nid: 7\n: a comment\n\n");
    stream->write(data({{"mystery", 1}, {"other", QJsonObject{{"x", 1}}}}));
    stream->write("data: {not json at all\n\n");
    stream->write("data: [1, 2, 3]\n\n");
    // A chunk must be a string; the number 42 adds nothing to the text.
    stream->write(data({{"chunk", 42}}));
    // Invalid UTF-8 inside a chunk becomes the replacement character.
    stream->write("data: {\"chunk\":\"caf\xC3 \xFF ok\"}\n\n");
    stream->write(data({{"done", true}}));
    // Text that follows "done" is dropped, which is why the expected answer stops at "ok".
    stream->write(data({{"chunk", "after the end"}}));
    ASSERT_TRUE(settle(model));
    // The byte C3 opens a two-byte sequence but a space follows, so it alone becomes U+FFFD and
    // the space survives. FF cannot occur in UTF-8 and becomes the second U+FFFD.
    EXPECT_EQ(answer(model).text, QStringLiteral("caf\uFFFD \uFFFD ok"));
    EXPECT_FALSE(model->errorMessage());
    expectUsable(model);
}

TEST_F(ChatBadInputTest, RepeatedAndReorderedToolStepsMergeWithoutLosingTheTurn)
{
    const auto model = chat();
    FakeStream *stream = say(model, QStringLiteral("Research"));
    auto step = [](int seq, const char *status) {
        return data({{"tool_event", QJsonObject{{"tool", "web_search"}, {"seq", seq}, {"status", status}}}});
    };
    // Steps keep their order of arrival: seq 2 becomes steps[0] and seq 1 becomes steps[1]. The
    // first "done" for 2 completes steps[0]. The second finds no running step with that number and
    // is added as steps[2]. The "done" for 1 completes steps[1]. The two malformed events add one
    // more step between them, giving four.
    stream->write(step(2, "running"));
    stream->write(step(1, "running"));
    stream->write(step(2, "done"));
    stream->write(step(2, "done"));
    stream->write(step(1, "done"));
    stream->write(data({{"tool_event", QJsonObject{{"tool", "web_search"}, {"seq", "x"}, {"status", 5}}}}));
    stream->write(data({{"tool_event", "not an object"}}));
    stream->write(data({{"chunk", "Found it."}}));
    stream->write(data({{"done", true}}));
    ASSERT_TRUE(settle(model));
    const QList<ToolStep> steps = answer(model).toolSteps;
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(steps.size(), 4);
    EXPECT_EQ(steps[0].seq, 2);
    EXPECT_EQ(steps[0].state, ToolStep::State::done);
    EXPECT_EQ(steps[1].seq, 1);
    EXPECT_EQ(steps[1].state, ToolStep::State::done);
    EXPECT_EQ(steps[2].seq, 2);
    EXPECT_EQ(answer(model).text, QStringLiteral("Found it."));
    // Ids stay unique and increasing.
    for (qsizetype i = 1; i < steps.size(); ++i)
        EXPECT_GT(steps[i].id, steps[i - 1].id);
}

TEST_F(ChatBadInputTest, AConnectionDroppedMidAnswerShowsTheErrorAndKeepsTheText)
{
    const auto model = chat();
    FakeStream *stream = say(model, QStringLiteral("Hi"));
    stream->write(data({{"chunk", "Half an"}}));
    // Waits until the first chunk has been read, so that the drop cannot overtake it.
    ASSERT_TRUE(waitUntil([&] { return model->pendingChunk() == QStringLiteral("Half an"); }));
    // The cut-off line never completes, so its " ans" must not appear in the answer.
    stream->dropInsideChunk("data: {\"chunk\":\" ans");
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(answer(model).text, QStringLiteral("Half an"));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("The network connection was lost."));
    EXPECT_FALSE(answer(model).isStreaming);
    // Not saved, not reported finished.
    EXPECT_EQ(fake.requests().size(), 1);
    EXPECT_TRUE(finished.isEmpty());

    // Dropped before any text: the error shows in the bubble.
    FakeStream *second = say(model, QStringLiteral("Again"));
    // A status gives the test something to wait for without giving the answer any text.
    second->write(data({{"status", "Thinking it over"}}));
    ASSERT_TRUE(waitUntil([&] { return model->status() == QStringLiteral("Thinking it over"); }));
    second->dropInsideChunk("data: {");
    ASSERT_TRUE(settle(model));
    // With no text to keep, the error takes its place, behind a warning sign.
    EXPECT_EQ(answer(model).text, QStringLiteral("\u26A0\uFE0F The network connection was lost."));
    expectUsable(model);
}

TEST_F(ChatBadInputTest, AHugeLineNeitherCrashesNorLeavesTheChatStreaming)
{
    const auto model = chat();
    FakeStream *stream = say(model, QStringLiteral("Hi"));
    const QString huge(10 * 1024 * 1024, QLatin1Char('x'));
    stream->write(data({{"chunk", huge}}));
    stream->write(data({{"done", true}}));
    // `settle` takes no time limit, so `idle` is polled directly with 120 seconds for the
    // 10,485,760 characters.
    ASSERT_TRUE(waitUntil([&] { return idle(model); }, 120s));
    // Either the text arrived whole or the line was refused with an error shown.
    EXPECT_TRUE(answer(model).text == huge || model->errorMessage()) << answer(model).text.size();
    EXPECT_FALSE(answer(model).isStreaming);
    expectUsable(model);
}

TEST_F(ChatBadInputTest, ServerIdentifiersNeverDuplicateAnotherMessage)
{
    const auto model = chat();
    ChatMessage earlier;
    earlier.id = QStringLiteral("taken");
    earlier.text = QStringLiteral("Earlier");
    model->setMessages({earlier});
    FakeStream *stream = say(model, QStringLiteral("Hi"));
    // Both identifiers offered belong to the earlier message, so neither the user's message nor
    // the answer may take them.
    stream->write(data({{"history", QJsonObject{{"user_id", "taken"}, {"assistant_id", "taken"}}}}));
    stream->write(data({{"chunk", "Answer"}}));
    stream->write(data({{"history", QJsonObject{{"assistant_id", "a-1"}}}}));
    // Sent after the answer was renamed to "a-1", to show that later chunks still reach it.
    stream->write(data({{"chunk", " grows"}}));
    stream->write(data({{"done", true}}));
    ASSERT_TRUE(settle(model));
    ASSERT_EQ(model->messages().size(), 3);
    EXPECT_EQ(model->messages()[0].text, QStringLiteral("Earlier"));
    EXPECT_NE(model->messages()[1].id, QStringLiteral("taken"));
    EXPECT_EQ(model->messages()[2].id, QStringLiteral("a-1"));
    // The renamed answer still got all of its text.
    EXPECT_EQ(answer(model).text, QStringLiteral("Answer grows"));
}
