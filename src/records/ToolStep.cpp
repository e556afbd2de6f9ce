/*
 * Turns the tool events of a chat stream into steps and the texts shown for them. fromJson reads
 * one event, taking a label from the tool name when none is given and a summary from state,
 * activity code and result count. upsert then merges that step into a list and gives it its id,
 * while listSummary and statusLine build display texts. No state is shared: the list passed to
 * upsert stays as it was, and the merged one is its return value.
 */
#include "records/ToolStep.h"

#include "records/Json.h"
#include "records/RecordHash.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Tabs and Unicode space separators; line breaks are not trimmed here.
bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimBlanks(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// "web_search" -> "Web search": the first user-perceived character upper-cased
// (full mapping, so it may grow), the rest unchanged.
QString labelFromTool(const QString &tool)
{
    QString text = tool;
    // Underscores become spaces before the trim, so "_web_search_" loses its outer ones too, and
    // "___" ends up empty and gives "Working".
    text.replace(u'_', u' ');
    text = trimBlanks(text);
    if (text.isEmpty())
        return QStringLiteral("Working");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // A grapheme may span several QChars, such as a letter with a combining accent, so the cut is
    // at its boundary and not at index 1.
    const qsizetype firstEnd = finder.toNextBoundary();
    if (firstEnd <= 0)
        return text.toUpper();
    return text.left(firstEnd).toUpper() + text.mid(firstEnd);
}

// The stream's sequence number: a number with its fraction dropped, a boolean as
// 1 or 0. Anything else (a number written as text included), and a number beyond
// the 64-bit range, counts as none.
qint64 sequenceOf(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    if (!value.isDouble())
        return -1;
    // A value accepted here is used as it is; the rest goes through a double, where 3.9 becomes 3
    // and -0.5 becomes 0.
    if (const auto whole = json::wholeNumber(value))
        return *whole;
    const double truncated = std::trunc(value.toDouble());
    // -2^63 fits a qint64 but 2^63 does not, hence the uneven comparisons. They must precede the
    // cast, which is undefined behaviour for a value that does not fit.
    if (!std::isfinite(truncated) || truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0)
        return -1;
    return static_cast<qint64>(truncated);
}

std::optional<QString> textMember(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

// "1 result", "12 results": only for a count that is a real JSON number, not
// negative, whole and below 10^15.
std::optional<QString> resultCountText(const std::optional<QJsonValue> &count)
{
    if (!count || !count->isDouble())
        return std::nullopt;
    const double n = count->toDouble();
    // The rounding test turns away fractions such as 2.5; 0 passes and reads "0 results".
    if (!std::isfinite(n) || n < 0 || std::round(n) != n || n >= 1e15)
        return std::nullopt;
    const qint64 whole = static_cast<qint64>(n);
    if (whole == 1)
        return QStringLiteral("1 result");
    return QString::number(whole) + QStringLiteral(" results");
}

}  // namespace

std::optional<ToolStep::State> ToolStep::stateFromRaw(const QString &raw)
{
    for (State s : {State::running, State::waiting, State::done, State::error, State::unknown}) {
        if (raw == rawValue(s))
            return s;
    }
    return std::nullopt;
}

QString ToolStep::rawValue(State state)
{
    switch (state) {
    case State::running:
        return QStringLiteral("running");
    case State::waiting:
        return QStringLiteral("waiting");
    case State::done:
        return QStringLiteral("done");
    case State::error:
        return QStringLiteral("error");
    case State::unknown:
        return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

ToolStep ToolStep::fromJson(const QJsonObject &o)
{
    ToolStep step;
    step.state = stateFromRaw(textMember(o, QStringLiteral("status")).value_or(QString())).value_or(State::unknown);

    // An empty "tool" text still wins over "name", which is read only when "tool" is absent or not
    // a string.
    if (const auto tool = textMember(o, QStringLiteral("tool")))
        step.tool = *tool;
    else
        step.tool = textMember(o, QStringLiteral("name")).value_or(QString());

    step.label = textMember(o, QStringLiteral("label")).value_or(QString()).trimmed();
    step.seq = sequenceOf(o.value(QStringLiteral("seq")));
    // Comes after the trim, so a label of white space only is replaced too, and after step.tool is
    // set, which it reads.
    if (step.label.isEmpty())
        step.label = labelFromTool(step.tool);

    const auto resultCount = o.contains(QStringLiteral("result_count"))
                                 ? std::optional<QJsonValue>(o.value(QStringLiteral("result_count")))
                                 : std::nullopt;
    step.summary = activitySummary(step.state, textMember(o, QStringLiteral("activity_code")), resultCount);
    step.id = 0;
    return step;
}

std::optional<QString> ToolStep::activitySummary(State state, const std::optional<QString> &activityCode,
                                                 const std::optional<QJsonValue> &resultCount)
{
    if (state == State::running || state == State::unknown)
        return std::nullopt;
    // The general error text covers only a missing code; an error step with an unlisted code
    // reaches the last return and gets no summary.
    if (!activityCode) {
        if (state == State::error)
            return QStringLiteral("Could not complete");
        return std::nullopt;
    }
    const QString &code = *activityCode;
    if (code == u"mailbox_choice")
        return QStringLiteral("Account selection needed");
    if (code == u"mailbox_unavailable")
        return QStringLiteral("Account unavailable");
    if (code == u"approval_required")
        return QStringLiteral("Awaiting approval");
    if (code == u"confirmation_required")
        return QStringLiteral("Awaiting confirmation");
    if (code == u"connection_required")
        return QStringLiteral("Connection needed");
    if (code == u"not_completed")
        return QStringLiteral("Not completed");
    if (code == u"failed")
        return QStringLiteral("Could not complete");
    if (code == u"results")
        return resultCountText(resultCount);
    return std::nullopt;
}

QList<ToolStep> ToolStep::upsert(const ToolStep &step, const QList<ToolStep> &steps)
{
    QList<ToolStep> out = steps;
    if (step.seq >= 0) {
        // Searched from the end to meet the newest match first. A negative seq skips the search,
        // so events without a number are appended and never merged.
        for (qsizetype i = out.size() - 1; i >= 0; --i) {
            const ToolStep &existing = out.at(i);
            if (existing.seq != step.seq || existing.tool != step.tool)
                continue;
            if (isFinished(existing.state))
                break;  // a finished step is never reopened: the event starts a new one
            // The new event supplies every field but the id, which is carried over so that the
            // step keeps its identity as well as its place.
            ToolStep replacement = step;
            replacement.id = existing.id;
            out[i] = replacement;
            return out;
        }
    }
    qint64 nextId = 1;
    if (!out.isEmpty()) {
        // Takes the largest id, not the last one, so ids 1, 4, 2 give 5. At the top of the qint64
        // range the value is held, since adding 1 would overflow.
        qint64 largest = out.first().id;
        for (const ToolStep &s : out)
            largest = std::max(largest, s.id);
        nextId = largest < std::numeric_limits<qint64>::max() ? largest + 1 : largest;
    }
    ToolStep appended = step;
    appended.id = nextId;
    out.append(appended);
    return out;
}

int ToolStep::attentionCount(const QList<ToolStep> &steps)
{
    int count = 0;
    for (const ToolStep &s : steps) {
        if (needsAttention(s.state))
            ++count;
    }
    return count;
}

QString ToolStep::listSummary(const QList<ToolStep> &steps)
{
    QString text = steps.size() == 1 ? QStringLiteral("1 step")
                                     : QString::number(steps.size()) + QStringLiteral(" steps");
    // Waiting and failed steps count: five steps with one of each read "5 steps · 2 need
    // attention".
    const int attention = attentionCount(steps);
    if (attention == 1)
        text += QStringLiteral(" \u00B7 1 needs attention");
    else if (attention > 1)
        text += QStringLiteral(" \u00B7 ") + QString::number(attention) + QStringLiteral(" need attention");
    return text;
}

QString ToolStep::statusLine(bool live) const
{
    QString word;
    switch (state) {
    case State::waiting:
        word = QStringLiteral("Needs attention");
        break;
    case State::done:
        word = QStringLiteral("Done");
        break;
    case State::error:
        word = QStringLiteral("Failed");
        break;
    case State::unknown:
        word = QStringLiteral("Not confirmed");
        break;
    case State::running:
        // A step still marked running when the answer is no longer streaming has no known outcome,
        // so it reads like unknown.
        word = live ? QStringLiteral("In progress") : QStringLiteral("Not confirmed");
        break;
    }
    QString line = word + QStringLiteral(": ") + label;
    if (summary)
        line += QStringLiteral(", ") + *summary;
    return line;
}

size_t qHash(const ToolStep &s, size_t seed)
{
    // Covers the same six fields as the defaulted ==, so equal steps hash alike.
    return recordhash::all(seed, s.id, s.seq, s.tool, s.label, qToUnderlying(s.state), s.summary);
}
