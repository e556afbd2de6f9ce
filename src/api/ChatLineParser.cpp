// Reading one line of the chat stream into chat events.
#include "api/ChatClient.h"
#include "api/ChatLineParser.h"
#include "api/SSELineDelegate.h"

#include "base/TextUnits.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace {

// Gives none for a missing member and also for null, a number or any other type, so callers can
// fall through to their next choice. An empty string still counts as present.
std::optional<QString> textMember(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (v.isString())
        return v.toString();
    return std::nullopt;
}

// Tells a missing member from one that is JSON null: null comes back as a value. Tests where
// presence alone counts depend on this.
std::optional<QJsonValue> member(const QJsonObject &o, const QString &key)
{
    if (!o.contains(key))
        return std::nullopt;
    return o.value(key);
}

// "customer_name" -> "Customer Name".
QString keyLabel(const QString &key)
{
    QStringList words = QString(key).replace(QLatin1Char('_'), QLatin1Char(' ')).split(QLatin1Char(' '));
    for (QString &word : words) {
        // Doubled underscores leave empty words in the list, so the join keeps both spaces.
        if (word.isEmpty())
            continue;
        // The rest of each word is lowered, so "customer_ID" becomes "Customer Id".
        word = word.left(1).toUpper() + word.mid(1).toLower();
    }
    return words.join(QLatin1Char(' '));
}

QString numberText(double value)
{
    // Whole numbers are printed as integers first, because the 'g' format can write a large amount
    // with an exponent. 12.5 takes the second path and stays "12.5".
    if (const auto whole = json::wholeNumber(QJsonValue(value)))
        return QString::number(*whole);
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

}  // namespace

QString toolActivityLabel(const QString &activityCode, const std::optional<QJsonValue> &resultCount)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("mailbox_choice"), QStringLiteral("Account selection needed")},
        {QStringLiteral("mailbox_unavailable"), QStringLiteral("Account unavailable")},
        {QStringLiteral("approval_required"), QStringLiteral("Awaiting approval")},
        {QStringLiteral("confirmation_required"), QStringLiteral("Awaiting confirmation")},
        {QStringLiteral("connection_required"), QStringLiteral("Connection needed")},
        {QStringLiteral("not_completed"), QStringLiteral("Not completed")},
        {QStringLiteral("failed"), QStringLiteral("Could not complete")},
    };
    if (activityCode == QLatin1String("results")) {
        // A count that is missing, not whole or negative gives plain "Results". Otherwise 0 gives
        // "0 results" and 1 gives "1 result".
        const auto count = resultCount ? json::wholeNumber(*resultCount) : std::nullopt;
        if (!count || *count < 0)
            return QStringLiteral("Results");
        return QString::number(*count) + (*count == 1 ? QStringLiteral(" result") : QStringLiteral(" results"));
    }
    // A code not in the table still gets a label, so a new server code shows as work in progress.
    return labels.value(activityCode, QStringLiteral("Working\u2026"));
}

// The order is a ranking: approvalDetail walks it from the front and stops at four lines, so a key
// inserted early can push a later one out of the text.
const QStringList &ChatClient::approvalDetailKeys()
{
    static const QStringList keys = {
        QStringLiteral("to"),       QStringLiteral("recipient"),     QStringLiteral("recipients"),
        QStringLiteral("subject"),  QStringLiteral("filename"),      QStringLiteral("file"),
        QStringLiteral("amount"),   QStringLiteral("total"),         QStringLiteral("vendor"),
        QStringLiteral("customer"), QStringLiteral("customer_name"), QStringLiteral("title"),
        QStringLiteral("start"),    QStringLiteral("memo"),          QStringLiteral("body"),
        QStringLiteral("summary"),  QStringLiteral("description"),
    };
    return keys;
}

QString ChatClient::approvalValueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String: {
        const QString text = value.toString();
        // Length is counted in graphemes so that the cut never splits a combined character. 120
        // pass unchanged; 121 become the first 120 and an ellipsis.
        if (graphemeCount(text) <= 120)
            return text;
        return leftGraphemes(text, 120) + QStringLiteral("\u2026");
    }
    case QJsonValue::Double:
        return numberText(value.toDouble());
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Array: {
        QStringList parts;
        // Each element is formatted and shortened by itself, and nested arrays flatten: [1,[2,3]]
        // gives "1, 2, 3". The joined text has no limit of its own.
        for (const QJsonValue &element : value.toArray())
            parts.append(approvalValueText(element));
        return parts.join(QStringLiteral(", "));
    }
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("null");
}

// Lines follow the key ranking, not the input: {"subject":"Hi","to":"Ops","zip":5} gives "To: Ops"
// and then "Subject: Hi", and zip is left out because a preferred key was found. A preferred key
// holding null still takes a line, ending in "null".
QString ChatClient::approvalDetail(const QJsonObject &toolInput)
{
    QStringList lines;
    for (const QString &key : approvalDetailKeys()) {
        if (!toolInput.contains(key))
            continue;
        lines.append(keyLabel(key) + QStringLiteral(": ") + approvalValueText(toolInput.value(key)));
        if (lines.size() == 4)
            break;
    }
    // Reached only when no preferred key is present. Keys are shown raw here, in the sorted order
    // QJsonObject keeps, and an empty input gives an empty text.
    if (lines.isEmpty()) {
        for (auto it = toolInput.begin(); it != toolInput.end() && lines.size() < 3; ++it)
            lines.append(it.key() + QStringLiteral(": ") + approvalValueText(it.value()));
    }
    return lines.join(QLatin1Char('\n'));
}

// Only a string "tool_name" is required. Other members that are missing or of the wrong type leave
// their field unset or empty instead of rejecting the approval.
std::optional<PendingApproval> ChatClient::parseApproval(const QJsonObject &approval)
{
    const auto toolName = textMember(approval, QStringLiteral("tool_name"));
    if (!toolName)
        return std::nullopt;
    // A missing or non-object input is treated as {}, so the stored JSON is "{}" and the detail is
    // empty.
    const QJsonValue inputValue = approval.value(QStringLiteral("tool_input"));
    const QJsonObject toolInput = inputValue.isObject() ? inputValue.toObject() : QJsonObject();

    PendingApproval result;
    // Made here, not read from the server: parsing the same approval twice gives two ids, so the
    // id cannot be used to spot duplicates.
    result.id = QUuid::createUuid();
    result.toolName = *toolName;
    result.toolInputJSON = QJsonDocument(toolInput).toJson(QJsonDocument::Compact);

    const QString contextKey = QStringLiteral("_signal_context");
    // The approval's own member takes precedence, and tool_input is asked only when it is absent.
    // A null there counts as present and stops the fallback.
    std::optional<QJsonValue> context = member(approval, contextKey);
    if (!context)
        context = member(toolInput, contextKey);
    // Only an object or an array is stored; other values leave signalContextJSON as it was
    // constructed.
    if (context && context->isObject())
        result.signalContextJSON = QJsonDocument(context->toObject()).toJson(QJsonDocument::Compact);
    else if (context && context->isArray())
        result.signalContextJSON = QJsonDocument(context->toArray()).toJson(QJsonDocument::Compact);

    // Looked up separately from the context and by type: anything but a string on the approval
    // falls back to tool_input.
    const QString sigKey = QStringLiteral("_signal_context_sig");
    result.signalContextSig = textMember(approval, sigKey);
    if (!result.signalContextSig)
        result.signalContextSig = textMember(toolInput, sigKey);

    result.detail = approvalDetail(toolInput);
    return result;
}

// None means the value is absent or has the wrong shape; an empty list means the shape was right
// but no entry had a tool name. parseChatLine adds no event in either case.
std::optional<QList<PendingApproval>> ChatClient::parseApprovals(const std::optional<QJsonValue> &value)
{
    if (!value)
        return std::nullopt;
    QJsonArray objects;
    if (value->isArray()) {
        objects = value->toArray();
        // One element that is not an object rejects the whole array, while an object without a
        // tool name is merely dropped below. So [{"tool_name":"a"},5] gives none, and
        // [{"tool_name":"a"},{}] gives one approval.
        for (const QJsonValue &element : objects)
            if (!element.isObject())
                return std::nullopt;
    } else if (value->isObject()) {
        objects.append(*value);
    } else {
        return std::nullopt;
    }
    QList<PendingApproval> approvals;
    for (const QJsonValue &element : objects)
        if (auto approval = parseApproval(element.toObject()))
            approvals.append(*approval);
    return approvals;
}

// One line can give several events, because the tests below are independent.
// {"chunk":"a","status":"b"} gives a chunk and then a status, whatever order the server wrote them
// in.
QList<ChatEvent> ChatClient::parseChatLine(const QString &line)
{
    QList<ChatEvent> events;
    // Blank lines and other stream fields give no events. Each "data:" line is read as a complete
    // payload and is not joined with the next.
    if (!line.startsWith(QLatin1String("data:")))
        return events;
    const QString payload = trimStreamSpaces(line.mid(5));
    // Tested before parsing, since this marker is not a JSON object and would otherwise be dropped
    // as unreadable.
    if (payload == QLatin1String("[DONE]")) {
        // The end, without a final text.
        const std::optional<QString> noFinalText;
        events.append(ChatEvent::done(noFinalText));
        return events;
    }
    if (payload.isEmpty())
        return events;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload.toUtf8(), &parseError);
    // A malformed payload is skipped without an error, so one bad line does not end the stream.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return events;
    const QJsonObject o = document.object();

    // 1. history
    if (const QJsonValue v = o.value(QStringLiteral("history")); v.isObject()) {
        const QJsonObject h = v.toObject();
        // The receipt is sent even when some ids are missing; each field is none on its own.
        events.append(ChatEvent::history(HistoryReceipt{
            textMember(h, QStringLiteral("conversation_id")),
            textMember(h, QStringLiteral("user_id")),
            textMember(h, QStringLiteral("assistant_id")),
            textMember(h, QStringLiteral("ts")),
        }));
    }
    // 2. run
    if (const QJsonValue v = o.value(QStringLiteral("run")); v.isObject()) {
        const QJsonObject r = v.toObject();
        events.append(ChatEvent::run(RunInfo{
            textMember(r, QStringLiteral("id")),
            textMember(r, QStringLiteral("conversation_id")),
            textMember(r, QStringLiteral("status")),
        }));
    }
    // 3.–5. text members
    if (const auto chunk = textMember(o, QStringLiteral("chunk")))
        events.append(ChatEvent::chunk(*chunk));
    if (const auto replace = textMember(o, QStringLiteral("replace")))
        events.append(ChatEvent::replace(*replace));
    if (const auto reply = textMember(o, QStringLiteral("reply")))
        events.append(ChatEvent::reply(*reply));
    // 6. tool_event
    if (const auto toolEvent = member(o, QStringLiteral("tool_event"))) {
        if (toolEvent->isObject()) {
            const QJsonObject t = toolEvent->toObject();
            const auto label = textMember(t, QStringLiteral("label"));
            // An activity code outranks the server's label, and an empty label counts as no label,
            // which leaves the tool's name to be shown.
            if (const auto code = textMember(t, QStringLiteral("activity_code"))) {
                events.append(
                    ChatEvent::toolActivity(toolActivityLabel(*code, member(t, QStringLiteral("result_count")))));
            } else if (label && !label->isEmpty()) {
                events.append(ChatEvent::toolActivity(*label));
            } else {
                const auto name = textMember(t, QStringLiteral("name"));
                const auto tool = textMember(t, QStringLiteral("tool"));
                events.append(ChatEvent::toolEvent(name ? *name : tool ? *tool : QStringLiteral("tool")));
            }
            // Follows the activity or name event in each of the three cases, so an object here
            // always gives two events.
            events.append(ChatEvent::toolStep(ToolStep::fromJson(t)));
        } else {
            // Any other value, even null or false, still reports a tool under the generic name,
            // but without a step.
            events.append(ChatEvent::toolEvent(QStringLiteral("tool")));
        }
    }
    // 7. approval_required
    if (const auto approvals = parseApprovals(member(o, QStringLiteral("approval_required")));
        approvals && !approvals->isEmpty())
        events.append(ChatEvent::approvalRequired(*approvals));
    // 8. history_saved
    if (const QJsonValue v = o.value(QStringLiteral("history_saved")); v.isBool())
        events.append(ChatEvent::historySaved(v.toBool()));
    // 9. persistence_error: presence counts
    if (const auto v = member(o, QStringLiteral("persistence_error")))
        events.append(ChatEvent::persistenceError(v->isString() ? v->toString() : QStringLiteral("Save unconfirmed")));
    // 10.–11.
    if (const auto status = textMember(o, QStringLiteral("status")))
        events.append(ChatEvent::status(*status));
    // An error does not end the line or the stream: readChat goes on until a done event arrives or
    // the body ends.
    if (const auto error = textMember(o, QStringLiteral("error")))
        events.append(ChatEvent::error(*error));
    // 12. done / final: presence ends the line
    if (o.contains(QStringLiteral("done")) || o.contains(QStringLiteral("final"))) {
        // The first string among "response", "text" and "final" is taken.
        // {"done":true,"final":"Hi"} ends with "Hi", while {"final":true} ends without a text.
        std::optional<QString> finalText = textMember(o, QStringLiteral("response"));
        if (!finalText)
            finalText = textMember(o, QStringLiteral("text"));
        if (!finalText)
            finalText = textMember(o, QStringLiteral("final"));
        // Added last, so readChat passes on the line's other events before it stops reading.
        events.append(ChatEvent::done(finalText));
        return events;
    }
    // 13. fallback
    if (events.isEmpty()) {
        // Used only when nothing above matched: {"text":"Hi"} replaces the text with "Hi", but
        // with a string "status" beside it only the status event is sent.
        std::optional<QString> text = textMember(o, QStringLiteral("response"));
        if (!text)
            text = textMember(o, QStringLiteral("text"));
        if (text)
            events.append(ChatEvent::replace(*text));
    }
    return events;
}
