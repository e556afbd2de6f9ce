/*
 * These tests pin down how the conversation, message, run and message-metadata records turn JSON
 * into values and back. Response bodies are decoded strictly, so a missing required field or a
 * wrong type anywhere rejects the whole document. Metadata travels as text inside a message and is
 * read leniently, where unusable text simply yields no value. The round-trip and key-list checks
 * tie both directions together, since an absent field has to stay absent when written again.
 */
#include "RecordTestSupport.h"
#include "records/APIMessage.h"
#include "records/Conversation.h"
#include "records/Json.h"
#include "records/MessageMetadata.h"
#include "records/Run.h"

#include <gtest/gtest.h>

using namespace record_test;

TEST(ConversationRecords, StrictDecoding)
{
    // ok is the expected verdict for the whole document, not for a single element. The JSON text
    // is streamed into the assertion, so a failing row identifies itself.
    struct Case {
        const char *json;
        bool ok;
    };
    // session_id must be a string but may be empty, while an optional field such as message_count
    // may be missing or null. Present with the wrong type, even an optional field fails: "3" and
    // 3.5 are both refused as counts. One bad element, like the 5 after a valid conversation,
    // fails the list instead of being skipped.
    const Case conversations[] = {
        {R"({"conversations":[{"id":"a","session_id":"s"},{"id":"b"}]})", false},  // one lacks session_id
        {R"({"conversations":[{"id":"a","session_id":null}]})", false},
        {R"({"conversations":[{"id":"a","session_id":""}]})", true},
        {R"({"conversations":[{"id":"a","session_id":"s","message_count":null}]})", true},
        {R"({"conversations":[{"id":"a","session_id":"s","message_count":"3"}]})", false},
        {R"({"conversations":[{"id":"a","session_id":"s","message_count":3.5}]})", false},
        {R"({"conversations":[{"id":"a","session_id":"s","name":7}]})", false},
        {R"({"conversations":[{"id":"a","session_id":"s"}, 5]})", false},
        {R"({"conversations":[]})", true},
        {R"({"conversations":null})", false},
        {R"({})", false},
    };
    for (const auto &c : conversations)
        EXPECT_EQ(decodes<ConversationsResponse>(c.json), c.ok) << c.json;

    // Only role and content are required; ts and id accept null. metadata has to arrive as a
    // string, so a nested JSON object is refused even if its content would make valid metadata.
    const Case messages[] = {
        {R"({"messages":[{"role":"user","content":"hi"}]})", true},
        {R"({"messages":[{"content":"hi"}]})", false},
        {R"({"messages":[{"role":"user"}]})", false},
        {R"({"messages":[{"role":"user","content":"hi","metadata":{"attachments":[]}}]})", false},  // must be text
        {R"({"messages":[{"role":"assistant","content":"a","ts":null,"id":null}]})", true},
    };
    for (const auto &c : messages)
        EXPECT_EQ(decodes<MessagesResponse>(c.json), c.ok) << c.json;

    // Nothing is converted to a boolean: both "yes" and 1 fail for stop_requested. Strictness
    // reaches into updates, where an entry without an id or with seq as text rejects the run.
    // Unlike in the snapshot response below, run itself may be neither null nor missing.
    const Case runs[] = {
        {R"({"run":{"id":"r","status":"running"}})", true},
        {R"({"run":{"id":"r"}})", false},
        {R"({"run":{"id":"r","status":"running","stop_requested":"yes"}})", false},
        {R"({"run":{"id":"r","status":"running","stop_requested":1}})", false},
        {R"({"run":{"id":"r","status":"running","updates":[{"id":"u1"},{"status":"applied"}]}})", false},
        {R"({"run":{"id":"r","status":"running","updates":[{"id":"u1","seq":"2"}]}})", false},
        {R"({"run":null})", false},
        {R"({})", false},
    };
    for (const auto &c : runs)
        EXPECT_EQ(decodes<RunResponse>(c.json), c.ok) << c.json;

    // A snapshot may lack run and messages, or hold null for them, but whatever is present is
    // checked as strictly as in the other responses.
    EXPECT_TRUE(decodes<RunSnapshotResponse>(R"({})"));
    EXPECT_TRUE(decodes<RunSnapshotResponse>(R"({"run":null,"messages":null})"));
    EXPECT_FALSE(decodes<RunSnapshotResponse>(R"({"messages":[{"role":"user","content":"x"},{"role":"user"}]})"));
    EXPECT_FALSE(decodes<RunSnapshotResponse>(R"({"run":{"id":"r","status":3}})"));
}

TEST(ConversationRecords, OptionalFieldsStayAbsent)
{
    // The unknown key "extra" is ignored, and the null message_count has to end up the same as a
    // missing one.
    const auto c = json::decode<Conversation>(R"({"id":"a","session_id":"","message_count":null,"extra":[1]})");
    EXPECT_EQ(c.sessionId, "");
    EXPECT_FALSE(c.workspaceId || c.roleId || c.name || c.preview || c.messageCount || c.createdAt || c.updatedAt);
    // QJsonObject::keys() returns sorted names, so the expected list is alphabetical. Absent
    // fields are left out rather than written as null, and the unknown key is not carried along.
    EXPECT_EQ(c.toJson().keys(), (QStringList{"id", "session_id"}));

    // The leading :: is needed. A TEST body is a member of a class derived from testing::Test,
    // which has its own Run, and the plain name would find that one.
    const auto r = json::decode<::Run>(R"({"id":"r","status":"running"})");
    EXPECT_FALSE(r.updates.has_value());  // not an empty list
    EXPECT_FALSE(r.stopRequested.has_value());
    EXPECT_EQ(r.toJson().keys(), (QStringList{"id", "status"}));

    const auto withUpdates = json::decode<::Run>(
        R"({"id":"r","status":"running","stop_requested":true,"updates":[{"id":"s1","status":"not_applied"}]})");
    // ASSERT rather than EXPECT, because the lines below dereference the optional and index the
    // list.
    ASSERT_TRUE(withUpdates.updates.has_value());
    ASSERT_EQ(withUpdates.updates->size(), 1);
    EXPECT_EQ(withUpdates.updates->at(0).status, QString("not_applied"));
    // Comparing the optional with true also fails when the field is absent.
    EXPECT_EQ(withUpdates.stopRequested, true);

    const auto snapshot = json::decode<RunSnapshotResponse>("{}");
    EXPECT_FALSE(snapshot.run || snapshot.messages);
}

TEST(ConversationRecords, RoundTrips)
{
    expectRoundTrip<ConversationsResponse>(
        R"({"conversations":[{"id":"a","workspace_id":"w","session_id":"s","role_id":"r","name":"N","preview":"p",)"
        R"("message_count":4,"created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-02T00:00:00Z"}]})");
    // metadata stays an escaped string through the round trip; it is not unpacked into an object.
    expectRoundTrip<MessagesResponse>(
        R"({"messages":[{"id":"m","role":"user","content":"c","ts":"t","metadata":"{\"attachments\":[]}"}]})");
    expectRoundTrip<RunSnapshotResponse>(
        R"({"run":{"id":"r","conversation_id":"c","assistant_id":"a","status":"running","phase":"p","revision":3,)"
        R"("seq":9,"applied_seq":8,"stop_requested":false,"updates":[{"id":"u","message_id":"m","text":"t","seq":1,)"
        R"("status":"applied"}]},"messages":[{"role":"assistant","content":"x"}]})");
    // An empty updates list has to come back as an empty list. Dropping the key would turn it into
    // the absent state, which is a different value.
    expectRoundTrip<RunResponse>(R"({"run":{"id":"r","status":"done","updates":[]}})");
}

TEST(ConversationRecords, ConversationEqualityAndHash)
{
    const auto a = json::decode<Conversation>(R"({"id":"a","session_id":"s","name":"N"})");
    auto b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // Assigning a null QString still leaves a name present, only empty, so it differs from "N".
    b.name = QString();
    EXPECT_NE(a, b);
    // Start again from a, so that the count is the only difference below. A count of 0 must differ
    // from no count, in both equality and hash.
    b = a;
    b.messageCount = 0;
    EXPECT_NE(a, b);
    EXPECT_NE(qHash(a), qHash(b));
}

TEST(MessageMetadata, ReadsTextLeniently)
{
    // attachments is compared only when present is true; the 0 in the other rows is a filler.
    struct Case {
        std::optional<QString> text;
        bool present;
        int attachments;
    };
    // An object with an attachments list counts as metadata even if the list is empty, and unknown
    // keys beside it are ignored. Everything else gives no value instead of an error: no text,
    // empty text, other JSON types, or an attachment that lacks its name. A null ref is accepted
    // as no reference.
    const Case cases[] = {
        {QString(R"({"attachments":[]})"), true, 0},
        {QString(R"({"attachments":[{"name":"a.png","isImage":true}],"other":1})"), true, 1},
        {QString(R"({})"), false, 0},
        {QString(""), false, 0},
        {QString("null"), false, 0},
        {QString("[]"), false, 0},
        {QString("not json"), false, 0},
        {std::nullopt, false, 0},
        {QString(R"({"attachments":[{"isImage":true}]})"), false, 0},
        {QString(R"({"attachments":[{"name":"a","isImage":"true"}]})"), false, 0},
        {QString(R"({"attachments":[{"name":"a","isImage":false,"ref":"x"}]})"), false, 0},
        // A wrong type deep inside the stored-file reference fails the whole text.
        {QString(
             R"({"attachments":[{"name":"a","isImage":false,"ref":{"customer_id":1,"role_id":"r","bucket":"b","key":"k","filename":"f"}}]})"),
         false, 0},
        {QString(R"({"attachments":[{"name":"a","isImage":false,"ref":null}]})"), true, 1},
    };
    for (const auto &c : cases) {
        const auto m = MessageMetadata::fromJsonString(c.text);
        EXPECT_EQ(m.has_value(), c.present) << c.text.value_or("<none>").toStdString();
        if (m) {
            EXPECT_EQ(m->attachments.size(), c.attachments);
        }
    }
    const auto withoutRef = MessageMetadata::fromJsonString(
        QString(R"({"attachments":[{"name":"a","isImage":false}]})"));
    ASSERT_TRUE(withoutRef);
    EXPECT_FALSE(withoutRef->attachments[0].ref.has_value());
}

TEST(MessageMetadata, WritesTextOnlyWithAttachments)
{
    // Writing is narrower than reading: empty metadata produces no text at all, although the text
    // {"attachments":[]} reads as present.
    EXPECT_FALSE(MessageMetadata{}.jsonString().has_value());

    MessageMetadata plain{{{QStringLiteral("notes.txt"), false, std::nullopt}}};
    const auto text = plain.jsonString();
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->contains(u'\n'));  // compact
    const QJsonObject o = json::parseObject(text->toUtf8());
    const QJsonObject attachment = o.value("attachments").toArray().at(0).toObject();
    EXPECT_EQ(o.keys(), QStringList{"attachments"});
    // A missing ref is left out of the object rather than written as null.
    EXPECT_EQ(attachment.keys(), (QStringList{"isImage", "name"}));
    EXPECT_EQ(attachment.value("name").toString(), "notes.txt");
    // The default of true makes this fail if isImage is missing or not a boolean; a plain toBool()
    // would return false and hide that.
    EXPECT_EQ(attachment.value("isImage").toBool(true), false);

    // The accented names check that non-ASCII text survives the trip through JSON. The values are
    // given by position, so this list depends on the member order of StackmereFileRef.
    const StackmereFileRef ref{QStringLiteral("c"),
                               QStringLiteral("r"),
                               QStringLiteral("b"),
                               QStringLiteral("uploads/\u00e9t\u00e9.png"),
                               QStringLiteral("f"),
                               QStringLiteral("e"),
                               QStringLiteral("\u00e9t\u00e9.png")};
    MessageMetadata withRef{
        {{QStringLiteral("\u00e9t\u00e9.png"), true, ref}, {QStringLiteral("b.txt"), false, std::nullopt}}};
    const auto back = MessageMetadata::fromJsonString(withRef.jsonString());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->attachments.size(), 2);
    EXPECT_EQ(back->attachments[0].name, QStringLiteral("\u00e9t\u00e9.png"));
    EXPECT_TRUE(back->attachments[0].isImage);
    // An optional compared with a plain value is equal only if it is present and matches.
    EXPECT_EQ(back->attachments[0].ref, ref);
    EXPECT_EQ(back->attachments[1].name, "b.txt");
    EXPECT_FALSE(back->attachments[1].ref.has_value());
}
