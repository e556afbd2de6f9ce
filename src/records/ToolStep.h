#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// One tool step of an answer, as the chat stream reports it and the chat shows it.
struct ToolStep {
    enum class State { running, waiting, done, error, unknown };

    qint64 id = 0;    // place in a step list; 0 until merged with upsert()
    qint64 seq = -1;  // the stream's sequence number; -1 when it gave none
    QString tool;
    QString label;
    State state = State::unknown;
    std::optional<QString> summary;

    static std::optional<State> stateFromRaw(const QString &raw);
    static QString rawValue(State state);

    // done and error are finished; the rest are still open.
    static bool isFinished(State state) { return state == State::done || state == State::error; }
    static bool needsAttention(State state) { return state == State::waiting || state == State::error; }

    // A step from the object of one tool event. Never fails: anything missing or of
    // the wrong type falls back to empty texts, unknown, -1 or "Working".
    static ToolStep fromJson(const QJsonObject &o);

    // Short outcome text of a step; `resultCount` is the raw "result_count" value
    // (none when the event had no such member).
    static std::optional<QString> activitySummary(State state, const std::optional<QString> &activityCode,
                                                  const std::optional<QJsonValue> &resultCount);

    // Merges a streamed step into a list: the newest step with the same seq and tool
    // is replaced in place while it is open; otherwise the step is appended with the
    // next id.
    static QList<ToolStep> upsert(const ToolStep &step, const QList<ToolStep> &steps);

    static int attentionCount(const QList<ToolStep> &steps);
    static QString listSummary(const QList<ToolStep> &steps);

    // "Done: Web search, 2 results"; `live` tells whether the answer is still streaming.
    QString statusLine(bool live) const;

    bool operator==(const ToolStep &) const = default;
};

size_t qHash(const ToolStep &step, size_t seed = 0);
