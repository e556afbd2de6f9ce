/*
 * Reads background task records and their per-status counts from JSON, writes them back, and
 * derives what a user sees of them. AgentActivityPayload is the outer record: it builds the task
 * list and the counts through their own fromJson. The labels and the attention flag are computed
 * from the stored fields on each call, so nothing needs refreshing when a field changes.
 */
#include "records/AgentActivity.h"

#include "records/Json.h"

#include <QTextBoundaryFinder>
#include <QtNumeric>

#include <algorithm>

namespace {

// Word by word: the first character upper-cased, every other letter lower-cased;
// words are separated by blanks, tabs and line ends.
QString capitalizedWords(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // Steps by grapheme, not by QChar, so that surrogate pairs and letters with combining marks
    // are changed as a whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    bool wordStart = true;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        // The finder returns -1 when it has no further boundary; taking the rest of the text then
        // keeps the loop moving forward and ending.
        if (end <= start)
            end = text.size();
        const QString character = text.mid(start, end - start);
        // A grapheme can hold several characters, such as a carriage return with its line feed, so
        // all of them must be blank.
        const bool separator = std::all_of(character.cbegin(), character.cend(), [](QChar c) { return c.isSpace(); });
        if (separator) {
            out += character;
            wordStart = true;
        } else {
            // Upper-casing may lengthen the text, as "ß" becomes "SS", which is why the result is
            // appended to a new string.
            out += wordStart ? character.toUpper() : character.toLower();
            wordStart = false;
        }
        start = end;
    }
    return out;
}

}  // namespace

AgentActivity AgentActivity::fromJson(const QJsonObject &o)
{
    AgentActivity a;
    a.id = json::text(o, QStringLiteral("id"));
    a.status = json::text(o, QStringLiteral("status"));
    a.task = json::optText(o, QStringLiteral("task"));
    a.updatedAt = json::optText(o, QStringLiteral("updated_at"));
    a.lastError = json::optText(o, QStringLiteral("last_error"));
    return a;
}

QJsonObject AgentActivity::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("id"), id);
    json::put(o, QStringLiteral("status"), status);
    json::put(o, QStringLiteral("task"), task);
    json::put(o, QStringLiteral("updated_at"), updatedAt);
    json::put(o, QStringLiteral("last_error"), lastError);
    return o;
}

QString AgentActivity::title() const
{
    // An empty task counts like a missing one, so the title is never blank.
    if (task && !task->isEmpty())
        return *task;
    return QStringLiteral("Background task");
}

QString AgentActivity::statusLabel() const
{
    // The comparisons are exact and case-sensitive; a status that matches none of them falls
    // through to the last line.
    if (status == u"approval_required")
        return QStringLiteral("Needs approval");
    if (status == u"error")
        return QStringLiteral("Error");
    if (status == u"running")
        return QStringLiteral("Running");
    if (status == u"waiting")
        return QStringLiteral("Waiting");
    if (status == u"complete")
        return QStringLiteral("Done");
    if (status == u"cancelled")
        return QStringLiteral("Cancelled");
    // An unknown status still gets a readable label: "timed out" becomes "Timed Out". Underscores
    // do not separate words, so "on_hold" becomes "On_hold".
    return capitalizedWords(status);
}

AgentActivityCounts AgentActivityCounts::fromJson(const QJsonObject &o)
{
    AgentActivityCounts c;
    c.approvalRequired = json::int64(o, QStringLiteral("approval_required"));
    c.error = json::int64(o, QStringLiteral("error"));
    c.running = json::int64(o, QStringLiteral("running"));
    c.waiting = json::int64(o, QStringLiteral("waiting"));
    c.complete = json::int64(o, QStringLiteral("complete"));
    c.cancelled = json::int64(o, QStringLiteral("cancelled"));
    return c;
}

bool AgentActivityCounts::needsAttention() const
{
    // The counts are the server's: a sum that overflows has the sign both share.
    qint64 sum = 0;
    // Addition overflows only when both numbers have the same sign, so either one tells the sign
    // of the true sum. With the largest qint64 and 1 the wrapped sum would be negative, yet the
    // answer is true.
    if (qAddOverflow(approvalRequired, error, &sum))
        return approvalRequired > 0;
    return sum > 0;
}

QJsonObject AgentActivityCounts::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("approval_required"), approvalRequired);
    json::put(o, QStringLiteral("error"), error);
    json::put(o, QStringLiteral("running"), running);
    json::put(o, QStringLiteral("waiting"), waiting);
    json::put(o, QStringLiteral("complete"), complete);
    json::put(o, QStringLiteral("cancelled"), cancelled);
    return o;
}

AgentActivityPayload AgentActivityPayload::fromJson(const QJsonObject &o)
{
    AgentActivityPayload p;
    p.subagents = json::list<AgentActivity>(o, QStringLiteral("subagents"));
    // The counts are taken as sent and not recomputed from the list, so the two need not agree.
    p.counts = json::record<AgentActivityCounts>(o, QStringLiteral("counts"));
    return p;
}

QJsonObject AgentActivityPayload::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("subagents"), json::arrayOf(subagents));
    json::put(o, QStringLiteral("counts"), counts.toJson());
    return o;
}
