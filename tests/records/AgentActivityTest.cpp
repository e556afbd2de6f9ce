/*
 * Checks how agent activity is read from JSON and turned into what a person sees. Payload text
 * goes through the strict decoder, and the resulting records are compared and written back to
 * JSON. The other tests build records directly and ask for a title, a status label or whether the
 * counts need attention.
 */
#include "records/AgentActivity.h"
#include "records/Json.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

const char *const kCounts
    = R"("counts":{"approval_required":1,"error":0,"running":2,"waiting":0,"complete":5,"cancelled":0})";

// An empty counts text also drops the comma, so the result stays valid JSON and is refused for its
// absent counts, not for bad syntax.
QByteArray payload(const char *subagents, const char *counts = kCounts)
{
    return QByteArray(R"({"subagents":)") + subagents + (counts[0] ? "," : "") + counts + "}";
}

}  // namespace

TEST(AgentActivity, PayloadDecodesStrictly)
{
    struct Case {
        QByteArray json;
        bool ok;
    };
    // One bad element refuses the whole payload, even when the agent before it is sound. Null is
    // accepted for the optional fields and unknown keys such as x or queued are ignored, but a
    // count that is missing, quoted or fractional is refused.
    const Case cases[] = {
        {payload(R"([{"id":"a","status":"running"}])"), true},
        {payload(R"([{"id":"a","status":"running","task":null,"updated_at":null,"last_error":null,"x":1}])"), true},
        {payload(R"([])"), true},
        {payload(R"([{"id":"a","status":"running"}])", ""), false},  // no counts
        {payload(R"([{"status":"running"}])"), false},
        {payload(R"([{"id":"a"}])"), false},
        {payload(R"([{"id":"a","status":"running"},{"id":"b","status":"error","task":3}])"), false},
        {payload(R"([{"id":"a","status":"running"}, null])"), false},
        {payload(R"({"id":"a","status":"running"})"), false},
        {payload("[]",
                 R"("counts":{"approval_required":"1","error":0,"running":0,"waiting":0,"complete":0,"cancelled":0})"),
         false},
        {payload("[]",
                 R"("counts":{"approval_required":1.5,"error":0,"running":0,"waiting":0,"complete":0,"cancelled":0})"),
         false},
        {payload("[]", R"("counts":{"approval_required":1,"error":0,"running":0,"waiting":0,"complete":0})"), false},
        {payload(
             "[]",
             R"("counts":{"approval_required":1,"error":0,"running":0,"waiting":0,"complete":0,"cancelled":0,"queued":4})"),
         true},
        {QByteArray(R"({"subagents":null,)") + kCounts + "}", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(json::tryDecode<AgentActivityPayload>(c.json).has_value(), c.ok) << c.json.constData();

    const auto p = json::decode<AgentActivityPayload>(payload(R"([{"id":"a","status":"waiting","task":"Draft"}])"));
    ASSERT_EQ(p.subagents.size(), 1);
    EXPECT_EQ(p.subagents[0], (AgentActivity{"a", "waiting", QString("Draft"), std::nullopt, std::nullopt}));
    // The values stand in the order in which kCounts lists them.
    EXPECT_EQ(p.counts, (AgentActivityCounts{1, 0, 2, 0, 5, 0}));
    EXPECT_NE(p.counts, AgentActivityCounts::zero());
    EXPECT_EQ(AgentActivityCounts::zero(), (AgentActivityCounts{0, 0, 0, 0, 0, 0}));

    const QJsonObject full = json::parseObject(
        payload(R"([{"id":"a","status":"error","task":"t","updated_at":"2024-05-01T10:00:00Z","last_error":"boom"}])"));
    EXPECT_EQ(AgentActivityPayload::fromJson(full).toJson(), full);
    // An absent optional must be left out on writing, because a QJsonObject with a null value does
    // not equal one without the key.
    const QJsonObject minimal = json::parseObject(payload(R"([{"id":"a","status":"error"}])"));
    EXPECT_EQ(AgentActivityPayload::fromJson(minimal).toJson(), minimal);
}

// Approvals and errors together need attention when their sum is positive; the
// counts come from the server, so the sum must not wrap around.
TEST(AgentActivity, CountsNeedAttentionWhenApprovalsAndErrorsAddUpAboveZero)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    struct Case {
        qint64 approvals;
        qint64 errors;
        bool attention;
    };
    // If the sum wrapped, max + 1 would look negative and min + -1 positive, both the wrong
    // answer. Opposite extremes must still add exactly: max + min is -1, so false, while max +
    // (min + 2) is 1, so true.
    const Case cases[] = {
        {0, 0, false},     {1, 0, true},      {0, 3, true},         {2, -2, false},   {5, -3, true},
        {max, max, true},  {max, 1, true},    {1, max, true},       {min, -1, false}, {min, min, false},
        {max, min, false}, {min, max, false}, {max, min + 2, true}, {-1, min, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.approvals << " + " << c.errors);
        AgentActivityCounts counts;
        counts.approvalRequired = c.approvals;
        counts.error = c.errors;
        EXPECT_EQ(counts.needsAttention(), c.attention);
    }
}

TEST(AgentActivity, Title)
{
    // The fallback is for an absent or empty task. The text is not trimmed, so a single space
    // stays as the title.
    const std::pair<std::optional<QString>, QString> cases[] = {
        {QString("Summarise the inbox"), "Summarise the inbox"},
        {QString(""), "Background task"},
        {std::nullopt, "Background task"},
        {QString(" "), " "},
    };
    for (const auto &[task, title] : cases)
        EXPECT_EQ((AgentActivity{"a", "running", task, std::nullopt, std::nullopt}).title(), title);
}

TEST(AgentActivity, StatusLabel)
{
    // Known statuses match by exact case: complete becomes Done, but Complete stays as it is.
    // Other text gets a capital at each word start and lower case after it. Spaces, tabs and
    // newlines separate words and are kept; an underscore does not separate.
    const std::pair<const char *, const char *> cases[] = {
        {"approval_required", "Needs approval"},
        {"error", "Error"},
        {"running", "Running"},
        {"waiting", "Waiting"},
        {"complete", "Done"},
        {"cancelled", "Cancelled"},
        {"completed", "Completed"},
        {"Complete", "Complete"},
        {"RUNNING", "Running"},
        {"queued", "Queued"},
        {"input_required", "Input_required"},
        {"in review", "In Review"},
        {"on\thold\nnow", "On\tHold\nNow"},
        {"  two  spaces", "  Two  Spaces"},
        {"", ""},
    };
    for (const auto &[status, label] : cases) {
        const AgentActivity a{"a", QString::fromUtf8(status), std::nullopt, std::nullopt, std::nullopt};
        EXPECT_EQ(a.statusLabel(), QString::fromUtf8(label)) << status;
    }
}
