#pragma once

#include "ui/StatusStyle.h"
#include "base/TaskHandle.h"
#include "records/Subagent.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

class APIClient;

// The rules of a background task's detail (MacSubagentDetailView): the task shown,
// its fetch, the commands (approve, deny, answer, re-check, cancel) with their busy
// guard and error report, the typed answer, and which sections show.
//
// Commands are not tied to the view: a command that is running when the detail
// closes still reaches the server, and its outcome is then dropped.
class MacSubagentDetailModel : public QObject {
    Q_OBJECT
public:
    // A command: the request it sends.
    using Command = std::function<QCoro::Task<>(APIClient &api)>;

    // What the outcome section shows.
    enum class Outcome { none, error, result };

    MacSubagentDetailModel(APIClient &api, QString subagentId, std::optional<Subagent> seed,
                           std::function<void()> onChange, QObject *parent = nullptr);
    ~MacSubagentDetailModel() override;

    const QString &subagentId() const { return m_subagentId; }
    const std::optional<Subagent> &sub() const { return m_sub; }
    bool loading() const { return m_loading; }
    bool busy() const { return m_busy; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    void setErrorMessage(std::optional<QString> message);
    const QString &answerText() const { return m_answerText; }
    void setAnswerText(QString text);
    const std::optional<QString> &answerChoice() const { return m_answerChoice; }
    void setAnswerChoice(std::optional<QString> choice);

    // The navigation title: the task's title, "Task" while there is none.
    QString title() const;

    // Fetches the detail again; a failure (also a cancellation) shows nothing.
    QCoro::Task<> load(CancelToken token = {});
    // Runs a command unless one runs: then the refetch and `onChange`, or the error.
    void perform(Command command, std::function<void()> beforeRefetch = {});

    void approve();
    void deny();
    void cancelTask();
    void sendAnswer(const SubagentInput &question);
    void recheck();
    // Whether the current answer to the question may be sent.
    bool validateAnswer(const SubagentInput &question) const;
    // The answer that sendAnswer sends for the question.
    QString answerFor(const SubagentInput &question) const;

    // ----- Sections, for the task shown -----
    SubagentStatus status() const;
    // The task text under the status, when it is not the title already.
    std::optional<QString> taskText() const;
    std::optional<QString> stageText() const;
    bool showsApproval() const;
    // The open question, when the input section shows.
    std::optional<SubagentInput> question() const;
    bool showsRecheck() const;
    QList<SubagentEvent> events() const;
    Outcome outcome() const;
    std::optional<QString> outputStatusText() const;
    QList<SubagentReceipt> receipts() const;
    bool showsNotification() const;
    bool showsCancel() const;

    // A stage or output status as words: "_" as spaces, each word capitalised.
    static QString stageLabel(const QString &stage);
    // An activity entry's symbol and colour by its status text.
    static QString eventSymbol(const std::optional<QString> &status);
    static StatusStyle::Hue eventHue(const std::optional<QString> &status);
    // A receipt's recipient ("Recipient" when absent) and status ("—" when absent).
    static QString receiptRecipient(const SubagentReceipt &receipt);
    static QString receiptStatus(const SubagentReceipt &receipt);

signals:
    void subChanged();
    void loadingChanged();
    void busyChanged();
    void errorMessageChanged();
    void answerTextChanged();
    void answerChoiceChanged();

private:
    void setSub(std::optional<Subagent> sub);
    void setLoading(bool loading);
    void setBusy(bool busy);
    // The revision echoed by commands: the work's, else 0.
    qint64 revision() const;
    static QCoro::Task<> run(QPointer<MacSubagentDetailModel> self, Command command,
                             std::function<void()> beforeRefetch, APIClient *api, CancelToken alive);

    APIClient *m_api;
    QString m_subagentId;
    std::function<void()> m_onChange;
    std::optional<Subagent> m_sub;
    bool m_loading = false;
    bool m_busy = false;
    std::optional<QString> m_errorMessage;
    QString m_answerText;
    std::optional<QString> m_answerChoice;
    CancelToken m_alive;
};
