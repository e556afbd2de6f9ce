/*
 * Pins down how one line of a chat stream becomes events, and how tool approvals and activity
 * labels turn into readable text. The line tests flatten each event to a short string, so a table
 * row can hold a raw line beside its full expected result. The approval tests call the parsing and
 * formatting steps directly, from a whole approval down to the text of a single value. No client
 * or server is created, as the functions under test are static or free.
 */
#include "api/APIClient.h"
#include "api/ChatClient.h"
#include "api/ChatLineParser.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// One event as a short text, so that a whole line's events compare as a list.
QString describe(const ChatEvent &e)
{
    using K = ChatEvent::Kind;
    // A dash marks an absent member, which keeps it apart from one that is present but empty.
    auto opt = [](const std::optional<QString> &t) { return t ? *t : QStringLiteral("-"); };
    // There is no default label, so a compiler that checks enum switches can point out a kind that
    // is not handled here.
    switch (e.kind) {
    case K::status:
        return "status:" + e.text;
    case K::chunk:
        return "chunk:" + e.text;
    case K::replace:
        return "replace:" + e.text;
    case K::reply:
        return "reply:" + e.text;
    case K::toolEvent:
        return "toolEvent:" + e.text;
    case K::toolActivity:
        return "toolActivity:" + e.text;
    case K::toolStep:
        return "toolStep:" + e.step.tool + "/" + e.step.label;
    case K::approvalRequired: {
        QStringList names;
        for (const PendingApproval &a : e.approvals)
            names.append(a.toolName);
        return "approval:" + names.join(',');
    }
    case K::history:
        return "history:" + opt(e.receipt.conversationId) + "|" + opt(e.receipt.userId) + "|"
               + opt(e.receipt.assistantId) + "|" + opt(e.receipt.ts);
    case K::run:
        return "run:" + opt(e.runInfo.id) + "|" + opt(e.runInfo.conversationId) + "|" + opt(e.runInfo.status);
    case K::historySaved:
        return e.saved ? QStringLiteral("historySaved:true") : QStringLiteral("historySaved:false");
    case K::persistenceError:
        return "persistenceError:" + e.text;
    case K::error:
        return "error:" + e.text;
    case K::done:
        // A done event without final text reads "done", while one with an empty text would read
        // "done:".
        return e.finalText ? "done:" + *e.finalText : QStringLiteral("done");
    }
    return {};
}

// Parses one line and keeps the order of its events. A line that gives no events becomes an empty
// list.
QStringList describeLine(const QString &line)
{
    QStringList out;
    for (const ChatEvent &e : ChatClient::parseChatLine(line))
        out.append(describe(e));
    return out;
}

// The prefix must be exactly "data:" at the very start, so "Data:" and a leading space give
// nothing. The payload is then trimmed, including Unicode spaces such as U+00A0, and [DONE] counts
// only in capitals. Text that is not a JSON object is ignored without an error event.
TEST(ChatLineParserTest, LinesGiveTheirEventsInTheOrderTheMembersAreTested)
{
    // Members of the wrong type are mostly treated as absent: a numeric chunk gives no event, and
    // a numeric user_id shows as a dash. persistence_error differs, since its presence is enough:
    // true and null give the stock text, while a string is used even when empty.
    struct Case {
        QString line;
        // The order is fixed by the parser, not by the JSON: status written before chunk still
        // comes out after it. A tool_event object gives two events, the activity or tool text
        // first and then the step. One that is not an object gives only "toolEvent:tool".
        QStringList events;
    };
    // The done key ends the reply by being present, so even false counts, and a text under final
    // does so alone. With done, response is taken before text and text before final, so text t and
    // final f give "done:t". Without done, response or text becomes a replace event, but only if
    // the line gave nothing else: adding a status suppresses it. In an approval list, an object
    // without a tool name is skipped, but an element that is not an object discards the whole
    // list.
    const Case cases[] = {
        // framing
        {"data: [DONE]", {"done"}},
        {"data:[DONE]", {"done"}},
        {"data: [done]", {}},
        {"data:{\"chunk\":\"a\"}", {"chunk:a"}},
        {"data: \t {\"chunk\":\"a\"} \t", {"chunk:a"}},
        {QStringLiteral("data:\u00A0{\"chunk\":\"a\"}\u2003"), {"chunk:a"}},
        {"data:    ", {}},
        {"data:", {}},
        {"event: message", {}},
        {"", {}},
        {": keep-alive", {}},
        {"id: 7", {}},
        {"Data: {\"chunk\":\"a\"}", {}},
        {" data: {\"chunk\":\"a\"}", {}},
        {"data: not json", {}},
        {"data: [1,2]", {}},
        {"data: \"text\"", {}},
        // member types
        {"data: {\"chunk\":5}", {}},
        {"data: {\"status\":\"thinking\",\"chunk\":\"h\"}", {"chunk:h", "status:thinking"}},
        {"data: {\"replace\":\"all\",\"reply\":\"r\"}", {"replace:all", "reply:r"}},
        {"data: {\"error\":\"boom\",\"status\":\"s\"}", {"status:s", "error:boom"}},
        {"data: {\"history\":{\"conversation_id\":\"c\",\"user_id\":1,\"ts\":\"t\"},\"run\":{\"id\":\"r\"}}",
         {"history:c|-|-|t", "run:r|-|-"}},
        {"data: {\"history\":\"c\"}", {}},
        {"data: {\"history_saved\":false}", {"historySaved:false"}},
        {"data: {\"history_saved\":\"yes\"}", {}},
        {"data: {\"persistence_error\":true}", {"persistenceError:Save unconfirmed"}},
        {"data: {\"persistence_error\":null}", {"persistenceError:Save unconfirmed"}},
        {"data: {\"persistence_error\":\"\"}", {"persistenceError:"}},
        // done and final
        {"data: {\"done\":false}", {"done"}},
        {"data: {\"done\":\"bye\"}", {"done"}},
        {"data: {\"final\":\"the end\"}", {"done:the end"}},
        {"data: {\"done\":true,\"text\":\"t\",\"response\":\"r\"}", {"done:r"}},
        {"data: {\"done\":true,\"text\":\"t\",\"final\":\"f\"}", {"done:t"}},
        {"data: {\"done\":1,\"final\":\"f\"}", {"done:f"}},
        {"data: {\"chunk\":\"x\",\"status\":\"s\",\"done\":true}", {"chunk:x", "status:s", "done"}},
        // fallback
        {"data: {\"response\":\"whole\"}", {"replace:whole"}},
        {"data: {\"text\":\"whole\"}", {"replace:whole"}},
        {"data: {\"response\":\"whole\",\"status\":\"s\"}", {"status:s"}},
        {"data: {\"response\":7}", {}},
        {"data: {}", {}},
        // tool events
        {"data: {\"tool_event\":{\"tool\":\"web_search\",\"activity_code\":\"results\",\"result_count\":1}}",
         {"toolActivity:1 result", "toolStep:web_search/Web search"}},
        {"data: {\"tool_event\":{\"tool\":\"t\",\"activity_code\":\"\"}}",
         {QStringLiteral("toolActivity:Working\u2026"), "toolStep:t/T"}},
        {"data: {\"tool_event\":{\"tool\":\"t\",\"label\":\"Reading mail\"}}",
         {"toolActivity:Reading mail", "toolStep:t/Reading mail"}},
        {"data: {\"tool_event\":{\"tool\":\"crm\",\"label\":\"\"}}", {"toolEvent:crm", "toolStep:crm/Crm"}},
        {"data: {\"tool_event\":{\"name\":\"\",\"tool\":\"crm\"}}", {"toolEvent:", "toolStep:crm/Crm"}},
        {"data: {\"tool_event\":{}}", {"toolEvent:tool", "toolStep:/Working"}},
        {"data: {\"tool_event\":\"search\"}", {"toolEvent:tool"}},
        {"data: {\"tool_event\":null}", {"toolEvent:tool"}},
        // approvals
        {"data: {\"approval_required\":{\"tool_name\":\"send_email\"}}", {"approval:send_email"}},
        {"data: {\"approval_required\":[{\"tool_name\":\"a\"},{\"tool_input\":{}},{\"tool_name\":\"b\"}]}",
         {"approval:a,b"}},
        {"data: {\"approval_required\":[]}", {}},
        {"data: {\"approval_required\":[{\"tool_input\":{}}]}", {}},
        {"data: {\"approval_required\":[1,{\"tool_name\":\"a\"}]}", {}},
        {"data: {\"approval_required\":\"a\"}", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // Joining gives one string for each side, such as "chunk:x ; status:s ; done", so a
        // failure prints both sequences in full.
        EXPECT_EQ(describeLine(c.line).join(QStringLiteral(" ; ")).toStdString(),
                  c.events.join(QStringLiteral(" ; ")).toStdString());
    }
}

TEST(ChatLineParserTest, ActivityLabelsFollowTheCodeTable)
{
    const QJsonValue none;
    struct Case {
        QString code;
        // No value means that the event had no count, which is different from a count of an
        // unusable type.
        std::optional<QJsonValue> count;
        QString label;
    };
    // Codes match by exact case, so "Failed" falls back to the general working text. A count is
    // shown only when it is a whole number of zero or more: 12.0 gives "12 results" and 1 takes
    // the singular, while 2.5, -1, "3" and true all give plain "Results".
    const Case cases[] = {
        {"mailbox_choice", std::nullopt, "Account selection needed"},
        {"mailbox_unavailable", std::nullopt, "Account unavailable"},
        {"approval_required", std::nullopt, "Awaiting approval"},
        {"confirmation_required", std::nullopt, "Awaiting confirmation"},
        {"connection_required", std::nullopt, "Connection needed"},
        {"not_completed", std::nullopt, "Not completed"},
        {"failed", std::nullopt, "Could not complete"},
        {"Failed", std::nullopt, QStringLiteral("Working\u2026")},
        {"results", QJsonValue(1), "1 result"},
        {"results", QJsonValue(0), "0 results"},
        {"results", QJsonValue(12.0), "12 results"},
        {"results", QJsonValue(2.5), "Results"},
        {"results", QJsonValue(-1), "Results"},
        {"results", QJsonValue("3"), "Results"},
        {"results", QJsonValue(true), "Results"},
        {"results", std::nullopt, "Results"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        EXPECT_EQ(toolActivityLabel(c.code, c.count).toStdString(), c.label.toStdString());
    }
}

// Malformed text, or JSON that is not an object, silently gives an empty object here, so a typo in
// a literal shows up as missing members.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

TEST(ChatLineParserTest, ApprovalCarriesInputSignalContextAndReadableDetail)
{
    const auto approval = ChatClient::parseApproval(object(R"({
        "tool_name": "send_email",
        "tool_input": {"subject": "Hi", "to": "ana@example.com", "_signal_context_sig": "inner"},
        "_signal_context": {"k": 1}
    })"));
    ASSERT_TRUE(approval);
    EXPECT_EQ(approval->toolName, QStringLiteral("send_email"));
    EXPECT_FALSE(approval->id.isNull());
    // Compared as parsed JSON, because key order may differ. The signature stays in the tool input
    // even though it is also copied to its own field.
    EXPECT_EQ(QJsonDocument::fromJson(approval->toolInputJSON).object(),
              object(R"({"subject":"Hi","to":"ana@example.com","_signal_context_sig":"inner"})"));
    EXPECT_EQ(approval->signalContextJSON, QByteArray(R"({"k":1})"));
    EXPECT_EQ(approval->signalContextSig, QStringLiteral("inner"));
    // To comes before Subject although the input has them the other way round, and the signature
    // key is left out of the detail.
    EXPECT_EQ(approval->detail, QStringLiteral("To: ana@example.com\nSubject: Hi"));

    // A context that is present but null on the approval hides the tool input's own;
    // a context that is not an object or a list has no JSON.
    const auto nullContext = ChatClient::parseApproval(object(R"({
        "tool_name": "x", "_signal_context": null, "_signal_context_sig": 5,
        "tool_input": {"_signal_context": [1], "_signal_context_sig": "s"}})"));
    ASSERT_TRUE(nullContext);
    EXPECT_FALSE(nullContext->signalContextJSON.has_value());
    // The signature follows another rule than the context: the outer 5 is not a string, so the
    // inner "s" is used, whereas the outer null context still blocks the inner [1].
    EXPECT_EQ(nullContext->signalContextSig, QStringLiteral("s"));
    const auto fromInput = ChatClient::parseApproval(
        object(R"({"tool_name":"x","tool_input":{"_signal_context":[1]}})"));
    EXPECT_EQ(fromInput->signalContextJSON, QByteArray("[1]"));

    // A tool input that is not an object counts as an empty one.
    const auto noInput = ChatClient::parseApproval(object(R"({"tool_name":"", "tool_input":"text"})"));
    // An empty tool name is accepted. Only a missing name or one that is not a string, like the 3
    // below, yields no approval.
    ASSERT_TRUE(noInput);
    EXPECT_EQ(noInput->toolInputJSON, QByteArray("{}"));
    EXPECT_EQ(noInput->detail, QString());
    EXPECT_FALSE(ChatClient::parseApproval(object(R"({"tool_name": 3})")));
    // Each read makes a new identifier.
    EXPECT_NE(ChatClient::parseApproval(object(R"({"tool_name":"a"})"))->id,
              ChatClient::parseApproval(object(R"({"tool_name":"a"})"))->id);
}

TEST(ChatLineParserTest, DetailShowsAtMostFourPreferredKeysInListOrderElseThreeMembers)
{
    // Six keys are offered and four are shown, so memo and description drop out. A list is joined
    // with commas, and customer_name is displayed as "Customer Name".
    EXPECT_EQ(ChatClient::approvalDetail(object(R"({
        "description": "d", "memo": "m", "customer_name": "Acme", "amount": 12.5,
        "subject": "S", "to": ["a@x", "b@x"]})")),
              QStringLiteral("To: a@x, b@x\nSubject: S\nAmount: 12.5\nCustomer Name: Acme"));
    // None of these four keys is a preferred one, so the fallback applies and shows three members.
    // Only the number of lines is checked, not which members were picked.
    EXPECT_EQ(ChatClient::approvalDetail(object(R"({"b": true, "a": 1, "c": null, "d": "x"})")).split('\n').size(), 3);
    // The fallback prints the key as it stands, without the capitals that preferred keys get.
    EXPECT_EQ(ChatClient::approvalDetail(object(R"({"count": 3})")), QStringLiteral("count: 3"));
}

TEST(ChatLineParserTest, ValueTextsAreCutAfter120CharactersAndNumbersArePlain)
{
    // Exactly at the limit: 120 characters stay whole, and the 121st is replaced by an ellipsis.
    const QString text120(120, 'a');
    EXPECT_EQ(ChatClient::approvalValueText(text120), text120);
    EXPECT_EQ(ChatClient::approvalValueText(text120 + "b"), text120 + QStringLiteral("\u2026"));
    // Characters as users count them: a flag is one character.
    const QString flags = QString(119, 'a') + QStringLiteral("\U0001F1E9\U0001F1EA");
    EXPECT_EQ(ChatClient::approvalValueText(flags), flags);
    EXPECT_EQ(ChatClient::approvalValueText(QJsonValue(42)), QStringLiteral("42"));
    EXPECT_EQ(ChatClient::approvalValueText(QJsonValue(0.25)), QStringLiteral("0.25"));
    EXPECT_EQ(ChatClient::approvalValueText(QJsonValue(true)), QStringLiteral("1"));
    // Each element is formatted by the same rules as a single value, so false becomes 0 just as
    // true becomes 1 above.
    EXPECT_EQ(ChatClient::approvalValueText(QJsonArray{1, "b", false}), QStringLiteral("1, b, 0"));
}

}  // namespace
