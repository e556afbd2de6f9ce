/*
 * Pins down how raw tool events become the steps shown to a user. An event is parsed by fromJson,
 * which replaces unusable fields with fallbacks, and upsert then merges the step into a list and
 * gives it its id. The summary, attention count and status line are derived from a step's state,
 * code and label. Most tests are tables of inputs and exact expected texts, so a change of wording
 * has to be made here too.
 */
#include "records/Json.h"
#include "records/ToolStep.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

QJsonObject object(const char *text)
{
    return json::parseObject(QByteArray(text));
}

// Builds a step without a summary and with the raw tool name as its label; tests that check texts
// overwrite both.
ToolStep step(qint64 id, qint64 seq, const QString &tool, ToolStep::State state)
{
    ToolStep s;
    s.id = id;
    s.seq = seq;
    s.tool = tool;
    s.label = tool;
    s.state = state;
    return s;
}

using State = ToolStep::State;

}  // namespace

TEST(ToolStep, FromToolEventFallsBackInsteadOfFailing)
{
    struct Case {
        const char *event;
        // Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2, and booleans count as 1
        // and 0. A string, a missing value or one beyond the 64-bit range, such as 1e30, gives -1.
        // The row with 9007199254740993 is 2^53 + 1, which a double cannot hold, so it fails if
        // the number ever passes through floating point.
        qint64 seq;
        // Kept exactly as sent, surrounding whitespace included. The "name" field stands in only
        // when "tool" is missing or not a string; an empty "tool" is still a string, so "lookup"
        // is not used there.
        QString tool;
        // A given label is trimmed and used if anything remains. Otherwise the tool name is turned
        // into words: "_send_mail__" loses its outer underscores, the inner one becomes a space
        // and the first letter is capitalized, giving "Send mail". When nothing is left, as with
        // "___", the label is "Working". Capitalizing follows Unicode, so a leading sharp s grows
        // into "SS" and a combining accent stays behind its letter.
        QString label;
        // A status that is missing, not a string or not an exact match, such as "Done", becomes
        // unknown instead of rejecting the event.
        State state;
        // A code of the wrong type counts as no code, so the error row with 7 gets the same text
        // as the one without a code.
        std::optional<QString> summary;
    };
    const Case cases[] = {
        {"{}", -1, "", "Working", State::unknown, std::nullopt},
        {R"({"tool":"web_search","status":"running","seq":2})", 2, "web_search", "Web search", State::running,
         std::nullopt},
        {R"({"tool":"t","status":"Done"})", -1, "t", "T", State::unknown, std::nullopt},
        {R"({"tool":"t","status":""})", -1, "t", "T", State::unknown, std::nullopt},
        {R"({"tool":"t","status":3})", -1, "t", "T", State::unknown, std::nullopt},
        {R"({"seq":2.9})", 2, "", "Working", State::unknown, std::nullopt},
        {R"({"seq":-2.9})", -2, "", "Working", State::unknown, std::nullopt},
        {R"({"seq":true})", 1, "", "Working", State::unknown, std::nullopt},
        {R"({"seq":false})", 0, "", "Working", State::unknown, std::nullopt},
        {R"({"seq":"3"})", -1, "", "Working", State::unknown, std::nullopt},
        {R"({"seq":1e30})", -1, "", "Working", State::unknown, std::nullopt},
        {R"({"seq":9007199254740993})", 9007199254740993LL, "", "Working", State::unknown, std::nullopt},
        {R"({"tool":"file_read","label":" \n\t\r "})", -1, "file_read", "File read", State::unknown, std::nullopt},
        {R"({"tool":"x","label":"\n  Reading inbox \t"})", -1, "x", "Reading inbox", State::unknown, std::nullopt},
        {R"({"tool":"x","label":5})", -1, "x", "X", State::unknown, std::nullopt},
        {R"({"tool":"___"})", -1, "___", "Working", State::unknown, std::nullopt},
        {R"({"tool":"_send_mail__"})", -1, "_send_mail__", "Send mail", State::unknown, std::nullopt},
        {R"({"tool":"\u00a0\tsearch_all "})", -1, "\u00a0\tsearch_all ", "Search all", State::unknown, std::nullopt},
        {R"({"tool":"\u00dfeta"})", -1, "\u00dfeta", "SSeta", State::unknown, std::nullopt},
        {R"({"tool":"e\u0301clair"})", -1, "e\u0301clair", "E\u0301clair", State::unknown, std::nullopt},
        {R"({"tool":5,"name":"lookup"})", -1, "lookup", "Lookup", State::unknown, std::nullopt},
        {R"({"tool":"","name":"lookup"})", -1, "", "Working", State::unknown, std::nullopt},
        {R"({"name":"lookup","status":"waiting","activity_code":"approval_required"})", -1, "lookup", "Lookup",
         State::waiting, QString("Awaiting approval")},
        {R"({"tool":"s","status":"done","activity_code":"results","result_count":2})", -1, "s", "S", State::done,
         QString("2 results")},
        {R"({"tool":"s","status":"done","activity_code":"results"})", -1, "s", "S", State::done, std::nullopt},
        {R"({"tool":"s","status":"error"})", -1, "s", "S", State::error, QString("Could not complete")},
        {R"({"tool":"s","status":"error","activity_code":7})", -1, "s", "S", State::error,
         QString("Could not complete")},
    };
    for (const auto &c : cases) {
        const ToolStep s = ToolStep::fromJson(object(c.event));
        SCOPED_TRACE(c.event);
        // Parsing leaves the id at 0, because an id only has meaning within a list and is handed
        // out by upsert.
        EXPECT_EQ(s.id, 0);
        EXPECT_EQ(s.seq, c.seq);
        EXPECT_EQ(s.tool, c.tool);
        EXPECT_EQ(s.label, c.label);
        EXPECT_EQ(s.state, c.state);
        EXPECT_EQ(s.summary, c.summary);
    }
}

TEST(ToolStep, ActivitySummary)
{
    // An optional holding an undefined value is not the same as an empty optional, and both can
    // reach activitySummary.
    const QJsonValue absent = QJsonValue(QJsonValue::Undefined);
    struct Case {
        // Running and unknown suppress the summary whatever the code says. Among the other states
        // the code decides: "failed" reads "Could not complete" even on a done step.
        State state;
        // No code and an unrecognized code differ for errors: without a code the general failure
        // text is used, but "timeout" or an empty string gives no summary at all.
        std::optional<QString> code;
        // Only read for "results", and only whole numbers from 0 up to but not including 1e15 are
        // accepted. So 2.0 prints as "2 results" and 999999999999999 is the largest that passes,
        // while 2.5, -1, true, "3" and null drop the summary.
        std::optional<QJsonValue> count;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        // Result counts.
        {State::done, QString("results"), QJsonValue(1), QString("1 result")},
        {State::done, QString("results"), QJsonValue(0), QString("0 results")},
        {State::done, QString("results"), QJsonValue(2.0), QString("2 results")},
        {State::done, QString("results"), QJsonValue(999999999999999.0), QString("999999999999999 results")},
        {State::done, QString("results"), QJsonValue(2.5), std::nullopt},
        {State::done, QString("results"), QJsonValue(-1), std::nullopt},
        {State::done, QString("results"), QJsonValue(true), std::nullopt},
        {State::done, QString("results"), QJsonValue(QStringLiteral("3")), std::nullopt},
        {State::done, QString("results"), QJsonValue(1e15), std::nullopt},
        {State::done, QString("results"), QJsonValue(QJsonValue::Null), std::nullopt},
        {State::done, QString("results"), std::nullopt, std::nullopt},
        {State::waiting, QString("results"), QJsonValue(12), QString("12 results")},
        {State::error, QString("results"), QJsonValue(1), QString("1 result")},
        // Open states never have a summary.
        {State::running, QString("failed"), absent, std::nullopt},
        {State::unknown, QString("failed"), absent, std::nullopt},
        {State::running, QString("results"), QJsonValue(3), std::nullopt},
        {State::running, std::nullopt, std::nullopt, std::nullopt},
        // No code.
        {State::error, std::nullopt, std::nullopt, QString("Could not complete")},
        {State::done, std::nullopt, std::nullopt, std::nullopt},
        {State::waiting, std::nullopt, std::nullopt, std::nullopt},
        // The code table, compared exactly.
        {State::error, QString("timeout"), std::nullopt, std::nullopt},
        {State::error, QString(""), std::nullopt, std::nullopt},
        {State::waiting, QString("approval_required"), std::nullopt, QString("Awaiting approval")},
        {State::waiting, QString("Approval_required"), std::nullopt, std::nullopt},
        {State::waiting, QString("mailbox_choice"), std::nullopt, QString("Account selection needed")},
        {State::error, QString("mailbox_unavailable"), std::nullopt, QString("Account unavailable")},
        {State::waiting, QString("confirmation_required"), std::nullopt, QString("Awaiting confirmation")},
        {State::waiting, QString("connection_required"), std::nullopt, QString("Connection needed")},
        {State::done, QString("not_completed"), std::nullopt, QString("Not completed")},
        {State::done, QString("failed"), std::nullopt, QString("Could not complete")},
    };
    for (const auto &c : cases) {
        // The count is wrapped in an array because QJsonDocument takes only an array or object at
        // its top level. An undefined count therefore shows as [null] in the trace.
        SCOPED_TRACE(
            QStringLiteral("%1 / %2 / %3")
                .arg(ToolStep::rawValue(c.state), c.code.value_or("<none>"),
                     c.count ? QString::fromUtf8(QJsonDocument(QJsonArray{*c.count}).toJson(QJsonDocument::Compact))
                             : QStringLiteral("<none>"))
                .toStdString());
        EXPECT_EQ(ToolStep::activitySummary(c.state, c.code, c.count), c.expected);
    }
}

// Steps match on sequence number and tool together. Each call returns the new list, so the test
// feeds the result of one call into the next.
TEST(ToolStep, UpsertReplacesOpenStepsAndAppendsAfterFinishedOnes)
{
    // Into an empty list.
    auto list = ToolStep::upsert(step(0, 1, "t", State::running), {});
    ASSERT_EQ(list.size(), 1);
    // The incoming id of 0 is replaced, and numbering in an empty list starts at 1.
    EXPECT_EQ(list[0].id, 1);

    // An open step is replaced in place and keeps its id; once finished, the next
    // event with the same seq and tool starts a new step.
    list = ToolStep::upsert(step(0, 1, "t", State::done), list);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].id, 1);
    EXPECT_EQ(list[0].state, State::done);
    // The done step must survive as history, so the same pair now gets a second entry with id 2.
    list = ToolStep::upsert(step(0, 1, "t", State::running), list);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].id, 2);
    EXPECT_EQ(list[1].state, State::running);

    // Only the newest match counts: a finished newer step hides an older open one.
    const QList<ToolStep> hidden = {step(3, 1, "t", State::running), step(7, 1, "t", State::error)};
    // The search stops at step 7, which has ended in an error, so step 3 stays running although it
    // matches too. The new step gets 7 + 1 = 8.
    list = ToolStep::upsert(step(0, 1, "t", State::waiting), hidden);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0], hidden[0]);
    EXPECT_EQ(list[2].id, 8);
    EXPECT_EQ(list[2].state, State::waiting);
    EXPECT_EQ(hidden.size(), 2);  // the argument is left as it was

    // The replacement stays in its place in the middle of a list.
    const QList<ToolStep> three = {step(1, 1, "a", State::done), step(2, 2, "b", State::waiting),
                                   step(3, 3, "c", State::running)};
    // The update arrives with id 0 but must end up with id 2, while its state and summary replace
    // the old ones.
    ToolStep update = step(0, 2, "b", State::done);
    update.summary = QStringLiteral("2 results");
    list = ToolStep::upsert(update, three);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[1].id, 2);
    EXPECT_EQ(list[1].state, State::done);
    EXPECT_EQ(list[1].summary, QString("2 results"));
    EXPECT_EQ(list[2], three[2]);

    // Another tool, or no sequence number, always appends.
    list = ToolStep::upsert(step(0, 3, "other", State::running), three);
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[3].id, 4);
    const QList<ToolStep> unnumbered = {step(5, -1, "t", State::running)};
    // Events without a number all carry -1, so equal values say nothing about being the same step.
    // Replacing here would merge unrelated calls of one tool.
    list = ToolStep::upsert(step(0, -1, "t", State::running), unnumbered);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].id, 6);

    // The next id follows the largest one, wherever it sits.
    const QList<ToolStep> unordered = {step(9, 1, "a", State::done), step(4, 2, "b", State::done)};
    // The largest id is 9, so the next is 10; counting on from the last element would give 5.
    list = ToolStep::upsert(step(0, 5, "c", State::running), unordered);
    EXPECT_EQ(list.last().id, 10);
}

TEST(ToolStep, ListSummaryAndAttentionCount)
{
    struct Case {
        QList<State> states;
        // Waiting and error steps count; running, done and unknown ones do not.
        int attention;
        QString summary;
    };
    // The part after the dot is left out when nothing needs attention, and the verb follows the
    // count: "1 needs" but "2 need".
    const Case cases[] = {
        {{}, 0, "0 steps"},
        {{State::running}, 0, "1 step"},
        {{State::waiting}, 1, "1 step \u00B7 1 needs attention"},
        {{State::done, State::error, State::error}, 2, "3 steps \u00B7 2 need attention"},
        {{State::unknown, State::running, State::done, State::waiting}, 1, "4 steps \u00B7 1 needs attention"},
    };
    for (const auto &c : cases) {
        QList<ToolStep> steps;
        for (State s : c.states)
            steps.append(step(steps.size() + 1, steps.size(), "t", s));
        EXPECT_EQ(ToolStep::attentionCount(steps), c.attention) << c.summary.toStdString();
        EXPECT_EQ(ToolStep::listSummary(steps), c.summary);
    }
}

TEST(ToolStep, StatusLine)
{
    struct Case {
        State state;
        // Only matters for a running step: once the run is no longer live, its progress cannot be
        // vouched for and it reads "Not confirmed". A done step stays "Done" either way.
        bool live;
        // Added after a comma whenever it is present, even if empty, which is why the last row
        // ends in a comma and a space.
        std::optional<QString> summary;
        QString line;
    };
    const Case cases[] = {
        {State::running, true, std::nullopt, "In progress: Web search"},
        {State::running, false, std::nullopt, "Not confirmed: Web search"},
        {State::unknown, true, std::nullopt, "Not confirmed: Web search"},
        {State::waiting, true, QString("Awaiting approval"), "Needs attention: Web search, Awaiting approval"},
        {State::done, false, QString("2 results"), "Done: Web search, 2 results"},
        {State::error, true, QString("Could not complete"), "Failed: Web search, Could not complete"},
        {State::done, true, QString(""), "Done: Web search, "},
    };
    for (const auto &c : cases) {
        ToolStep s = step(1, 1, "web_search", c.state);
        // The helper copied the raw name "web_search" into the label; the line must show the label
        // and not the tool.
        s.label = QStringLiteral("Web search");
        s.summary = c.summary;
        EXPECT_EQ(s.statusLine(c.live), c.line);
    }
}

TEST(ToolStep, RawStatesAreExact)
{
    // Writing a state and reading it back must give the same state, for unknown as well.
    for (State s : {State::running, State::waiting, State::done, State::error, State::unknown})
        EXPECT_EQ(ToolStep::stateFromRaw(ToolStep::rawValue(s)), s);
    EXPECT_EQ(ToolStep::rawValue(State::done), "done");
    // Neither case nor surrounding space is forgiven, and no match gives an empty optional rather
    // than unknown.
    for (const char *raw : {"Done", "done ", "", "finished"})
        EXPECT_FALSE(ToolStep::stateFromRaw(QString::fromUtf8(raw)).has_value()) << raw;
}
