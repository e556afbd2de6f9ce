#pragma once

#include "records/PendingApproval.h"
#include "records/ToolStep.h"

#include <QList>
#include <QString>

#include <optional>

// The identifiers with which the server confirms a stored turn.
struct HistoryReceipt {
    std::optional<QString> conversationId;
    std::optional<QString> userId;
    std::optional<QString> assistantId;
    std::optional<QString> ts;  // as the server wrote it
};

// The server-side run that produces an answer.
struct RunInfo {
    std::optional<QString> id;
    std::optional<QString> conversationId;
    std::optional<QString> status;
};

// One event of a streamed answer: a tagged union. `kind` says which case it is;
// only the payload member of that case is meaningful:
//   status, chunk, replace, reply, toolEvent, toolActivity,
//   persistenceError, error                 -> text
//   toolStep                                -> step
//   approvalRequired                        -> approvals
//   history                                 -> receipt
//   run                                     -> runInfo
//   historySaved                            -> saved
//   done                                    -> finalText (none when the stream gave no final text)
struct ChatEvent {
    enum class Kind {
        status,
        chunk,
        replace,
        reply,
        toolEvent,
        toolActivity,
        toolStep,
        approvalRequired,
        history,
        run,
        historySaved,
        persistenceError,
        done,
        error,
    };

    Kind kind = Kind::done;
    QString text;
    std::optional<QString> finalText;
    ToolStep step;
    QList<PendingApproval> approvals;
    HistoryReceipt receipt;
    RunInfo runInfo;
    bool saved = false;

    static ChatEvent status(const QString &text) { return withText(Kind::status, text); }
    static ChatEvent chunk(const QString &text) { return withText(Kind::chunk, text); }
    static ChatEvent replace(const QString &text) { return withText(Kind::replace, text); }
    static ChatEvent reply(const QString &text) { return withText(Kind::reply, text); }
    static ChatEvent toolEvent(const QString &toolName) { return withText(Kind::toolEvent, toolName); }
    static ChatEvent toolActivity(const QString &label) { return withText(Kind::toolActivity, label); }
    static ChatEvent persistenceError(const QString &text) { return withText(Kind::persistenceError, text); }
    static ChatEvent error(const QString &text) { return withText(Kind::error, text); }

    static ChatEvent toolStep(const ToolStep &step)
    {
        ChatEvent e = of(Kind::toolStep);
        e.step = step;
        return e;
    }
    static ChatEvent approvalRequired(const QList<PendingApproval> &approvals)
    {
        ChatEvent e = of(Kind::approvalRequired);
        e.approvals = approvals;
        return e;
    }
    static ChatEvent history(const HistoryReceipt &receipt)
    {
        ChatEvent e = of(Kind::history);
        e.receipt = receipt;
        return e;
    }
    static ChatEvent run(const RunInfo &info)
    {
        ChatEvent e = of(Kind::run);
        e.runInfo = info;
        return e;
    }
    static ChatEvent historySaved(bool saved)
    {
        ChatEvent e = of(Kind::historySaved);
        e.saved = saved;
        return e;
    }
    static ChatEvent done(const std::optional<QString> &finalText = std::nullopt)
    {
        ChatEvent e = of(Kind::done);
        e.finalText = finalText;
        return e;
    }

private:
    static ChatEvent of(Kind kind)
    {
        ChatEvent e;
        e.kind = kind;
        return e;
    }
    static ChatEvent withText(Kind kind, const QString &text)
    {
        ChatEvent e = of(kind);
        e.text = text;
        return e;
    }
};
