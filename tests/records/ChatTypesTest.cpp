/*
 * Checks the value types behind a chat: messages, steering receipts, pending approvals and the
 * events that carry them. Most of the work is comparing a base value with a copy in which one
 * field has changed, and requiring both equality and hash to notice. The raw text tests fix the
 * exact spelling of authors and receipt states. The event tests call each factory shown and look
 * for its argument in the field that belongs to that kind.
 */
#include "records/ChatEvent.h"
#include "records/ChatMessage.h"
#include "records/PendingApproval.h"
#include "records/SteerReceipt.h"

#include <QSet>

#include <functional>

#include <gtest/gtest.h>

namespace {

// The values are assigned by position, so reordering the fields of StackmereFileRef would silently
// move these texts to other fields.
StackmereFileRef fileRef()
{
    return {QStringLiteral("c"),  QStringLiteral("r"), QStringLiteral("b"),    QStringLiteral("uploads/a.pdf"),
            QStringLiteral("f1"), std::nullopt,        QStringLiteral("a.pdf")};
}

// Builds the same message on each call, with a fixed time and fixed ids, because the test compares
// two separate results. The reply, the file reference, the attachment and the tool step must all
// be present: the changes in the test below reach into them without checking.
ChatMessage sampleMessage()
{
    ChatMessage m;
    m.id = QStringLiteral("m1");
    m.author = ChatMessage::Author::assistant;
    m.text = QStringLiteral("Hello");
    m.ts = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    m.isStreaming = true;
    // The preview is absent here, so that setting it to an empty byte array later counts as a
    // change.
    m.attachments = {MessageAttachment{QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}")),
                                       QStringLiteral("a.pdf"), false, std::nullopt, fileRef()}};
    m.replyTo = ReplyReference{ChatMessage::Author::user, QStringLiteral("quoted")};
    m.steerState = SteerReceipt::State::applied;
    ToolStep step;
    step.id = 1;
    step.seq = 0;
    step.tool = QStringLiteral("t");
    step.label = QStringLiteral("T");
    step.state = ToolStep::State::done;
    m.toolSteps = {step};
    return m;
}

}  // namespace

TEST(ChatMessage, EveryFieldTakesPartInEqualityAndHash)
{
    const ChatMessage base = sampleMessage();
    EXPECT_EQ(base, sampleMessage());
    EXPECT_EQ(qHash(base), qHash(sampleMessage()));

    // Each entry alters one thing in a copy of the base message. Those that set an empty summary,
    // clear the attachments or reset an optional make sure that absent and empty values are told
    // apart. A new field in one of these types needs an entry here to be covered.
    const std::function<void(ChatMessage &)> changes[] = {
        [](ChatMessage &m) { m.id = QStringLiteral("m2"); },
        [](ChatMessage &m) { m.author = ChatMessage::Author::user; },
        [](ChatMessage &m) { m.text += QStringLiteral("!"); },
        [](ChatMessage &m) { m.ts = m.ts.addMSecs(1); },
        [](ChatMessage &m) { m.isStreaming = false; },
        [](ChatMessage &m) { m.attachments[0].isImage = true; },
        [](ChatMessage &m) { m.attachments[0].previewData = QByteArray(); },  // present though empty
        [](ChatMessage &m) { m.attachments[0].ref->etag = QStringLiteral("e"); },
        [](ChatMessage &m) { m.attachments[0].id = QUuid::createUuid(); },
        [](ChatMessage &m) { m.attachments.clear(); },
        [](ChatMessage &m) { m.replyTo->author = ChatMessage::Author::assistant; },
        [](ChatMessage &m) { m.replyTo.reset(); },
        [](ChatMessage &m) { m.steerState = SteerReceipt::State::notApplied; },
        [](ChatMessage &m) { m.steerState.reset(); },
        [](ChatMessage &m) { m.toolSteps[0].summary = QString(); },
        [](ChatMessage &m) { m.toolSteps[0].state = ToolStep::State::error; },
    };
    // Starts with the hash of the base, so a change that leaves the hash alone adds nothing to the
    // set. With the 16 changes above, the final size must be 17.
    QSet<size_t> hashes{qHash(base)};
    for (size_t i = 0; i < std::size(changes); ++i) {
        // A fresh copy each time keeps the changes from adding up, so a failure points to a single
        // entry by its index.
        ChatMessage changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << "change " << i;
        hashes.insert(qHash(changed));
    }
    // Not a guarantee of hashing in general, but a field left out of the hash
    // would collide here.
    EXPECT_EQ(hashes.size(), qsizetype(std::size(changes)) + 1);
}

TEST(ChatMessage, RawTextsAreExact)
{
    EXPECT_EQ(ChatMessage::authorFromRaw(QStringLiteral("user")), ChatMessage::Author::user);
    EXPECT_EQ(ChatMessage::authorFromRaw(QStringLiteral("assistant")), ChatMessage::Author::assistant);
    EXPECT_EQ(ChatMessage::rawValue(ChatMessage::Author::assistant), "assistant");
    // Matching is exact: a capital letter, a leading space and empty text are all refused, and no
    // author is assumed in their place.
    for (const char *raw : {"User", "tovrin", "", " user"})
        EXPECT_FALSE(ChatMessage::authorFromRaw(QString::fromUtf8(raw)).has_value()) << raw;

    using S = SteerReceipt::State;
    // Each state is checked in both directions, so the text written for a state is also the text
    // that reads back to it.
    const std::pair<S, const char *> states[] = {{S::sending, "sending"},
                                                 {S::received, "received"},
                                                 {S::applied, "applied"},
                                                 {S::notApplied, "notApplied"},
                                                 {S::unconfirmed, "unconfirmed"}};
    for (const auto &[state, raw] : states) {
        EXPECT_EQ(SteerReceipt::rawValue(state), QString::fromUtf8(raw));
        EXPECT_EQ(SteerReceipt::stateFromRaw(QString::fromUtf8(raw)), state);
    }
    // The server's word is read by the chat engine, not here.
    EXPECT_FALSE(SteerReceipt::stateFromRaw(QStringLiteral("not_applied")).has_value());
    EXPECT_FALSE(SteerReceipt::stateFromRaw(QStringLiteral("Applied")).has_value());
}

TEST(PendingApproval, AbsentAndEmptyContextDiffer)
{
    // Both context fields start absent. The copies below then fill one at a time with an empty
    // value, which must count as different from absent.
    const PendingApproval a{QUuid::createUuid(),
                            QStringLiteral("send_email"),
                            QByteArray(R"({"to":"x"})"),
                            QStringLiteral("To: x"),
                            std::nullopt,
                            std::nullopt};
    PendingApproval b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.signalContextJSON = QByteArray();
    EXPECT_NE(a, b);
    EXPECT_NE(qHash(a), qHash(b));
    // Going back to the original first means that the signature alone causes the next difference.
    b = a;
    b.signalContextSig = QString();
    EXPECT_NE(a, b);
    EXPECT_NE(qHash(a), qHash(b));
}

TEST(SteerReceipt, EqualityAndHash)
{
    const SteerReceipt a{QStringLiteral("s1"), QStringLiteral("shorter please"), SteerReceipt::State::sending};
    SteerReceipt b = a;
    EXPECT_EQ(qHash(a), qHash(b));
    // The id and text stay the same, so equality and hash must both take the state into account.
    b.state = SteerReceipt::State::received;
    EXPECT_NE(a, b);
    EXPECT_NE(qHash(a), qHash(b));
}

TEST(ChatEvent, FactoriesCarryTheirPayload)
{
    // These factories all store their argument in the same text field, so the kind is the only
    // thing that tells the events apart.
    const std::pair<ChatEvent, ChatEvent::Kind> textEvents[] = {
        {ChatEvent::status(QStringLiteral("x")), ChatEvent::Kind::status},
        {ChatEvent::chunk(QStringLiteral("x")), ChatEvent::Kind::chunk},
        {ChatEvent::replace(QStringLiteral("x")), ChatEvent::Kind::replace},
        {ChatEvent::reply(QStringLiteral("x")), ChatEvent::Kind::reply},
        {ChatEvent::toolEvent(QStringLiteral("x")), ChatEvent::Kind::toolEvent},
        {ChatEvent::toolActivity(QStringLiteral("x")), ChatEvent::Kind::toolActivity},
        {ChatEvent::persistenceError(QStringLiteral("x")), ChatEvent::Kind::persistenceError},
        {ChatEvent::error(QStringLiteral("x")), ChatEvent::Kind::error},
    };
    for (const auto &[event, kind] : textEvents) {
        EXPECT_EQ(event.kind, kind);
        EXPECT_EQ(event.text, "x");
    }

    // A finished event may come without a final text. That must stay distinct from a final text
    // that is present but empty, as the two checks that follow require.
    EXPECT_EQ(ChatEvent::done().kind, ChatEvent::Kind::done);
    EXPECT_FALSE(ChatEvent::done().finalText.has_value());
    EXPECT_EQ(ChatEvent::done(QStringLiteral("")).finalText, QString(""));

    ToolStep step;
    step.label = QStringLiteral("Search");
    const ChatEvent stepEvent = ChatEvent::toolStep(step);
    EXPECT_EQ(stepEvent.kind, ChatEvent::Kind::toolStep);
    // The step is compared as a whole, so the event must carry it unchanged.
    EXPECT_EQ(stepEvent.step, step);

    const PendingApproval approval{QUuid::createUuid(), QStringLiteral("t"), QByteArray("{}"),
                                   QString(),           std::nullopt,        std::nullopt};
    const ChatEvent approvals = ChatEvent::approvalRequired({approval});
    EXPECT_EQ(approvals.kind, ChatEvent::Kind::approvalRequired);
    EXPECT_EQ(approvals.approvals, QList<PendingApproval>{approval});

    // The last two values are absent, and the missing assistant id must stay absent in the event
    // instead of turning into empty text.
    const ChatEvent history = ChatEvent::history({QStringLiteral("c"), QStringLiteral("u"), std::nullopt, std::nullopt});
    EXPECT_EQ(history.kind, ChatEvent::Kind::history);
    EXPECT_EQ(history.receipt.conversationId, QString("c"));
    EXPECT_EQ(history.receipt.userId, QString("u"));
    EXPECT_FALSE(history.receipt.assistantId.has_value());

    const ChatEvent run = ChatEvent::run({QStringLiteral("r1"), std::nullopt, QStringLiteral("running")});
    EXPECT_EQ(run.kind, ChatEvent::Kind::run);
    EXPECT_EQ(run.runInfo.id, QString("r1"));
    EXPECT_EQ(run.runInfo.status, QString("running"));

    // The outcome is in the flag and not in the kind: a save that failed still arrives as
    // historySaved, so a reader of the event has to look at saved.
    const ChatEvent saved = ChatEvent::historySaved(false);
    EXPECT_EQ(saved.kind, ChatEvent::Kind::historySaved);
    EXPECT_FALSE(saved.saved);
    EXPECT_TRUE(ChatEvent::historySaved(true).saved);
}
