/*
 * Holds one background task and runs the commands a user can give on it. A command goes through
 * perform(), which lets one run at a time, and then run(), which sends it, refetches the task with
 * load(), reports to m_onChange and only then clears the busy flag. The typed or chosen answer is
 * kept here, so that validateAnswer() and sendAnswer() read the same state. The remaining methods
 * derive from m_sub what should be shown, and each copes with a task, or a part of it, that is
 * absent. The coroutines test a copy of m_alive after waiting, because the object may be gone by
 * then.
 */
#include "background/MacSubagentDetailModel.h"

#include "background/BackgroundLog.h"
#include "base/CurrentException.h"

#include "api/APIClient.h"
#include "background/BackgroundRequests.h"
#include "background/BackgroundSupport.h"
#include "base/Observable.h"

#include <QJsonObject>
#include <QPointer>
#include <QUrl>

MacSubagentDetailModel::MacSubagentDetailModel(APIClient &api, QString subagentId, std::optional<Subagent> seed,
                                               std::function<void()> onChange, QObject *parent)
    : QObject(parent)
    , m_api(&api)
    , m_subagentId(std::move(subagentId))
    , m_onChange(std::move(onChange))
    , m_sub(std::move(seed))
{}

MacSubagentDetailModel::~MacSubagentDetailModel()
{
    m_alive.cancel();
}

void MacSubagentDetailModel::setSub(std::optional<Subagent> sub)
{
    setIfChanged(this, m_sub, std::move(sub), &MacSubagentDetailModel::subChanged);
}

void MacSubagentDetailModel::setLoading(bool loading)
{
    setIfChanged(this, m_loading, loading, &MacSubagentDetailModel::loadingChanged);
}

void MacSubagentDetailModel::setBusy(bool busy)
{
    setIfChanged(this, m_busy, busy, &MacSubagentDetailModel::busyChanged);
}

void MacSubagentDetailModel::setErrorMessage(std::optional<QString> message)
{
    setIfChanged(this, m_errorMessage, std::move(message), &MacSubagentDetailModel::errorMessageChanged);
}

void MacSubagentDetailModel::setAnswerText(QString text)
{
    setIfChanged(this, m_answerText, std::move(text), &MacSubagentDetailModel::answerTextChanged);
}

void MacSubagentDetailModel::setAnswerChoice(std::optional<QString> choice)
{
    setIfChanged(this, m_answerChoice, std::move(choice), &MacSubagentDetailModel::answerChoiceChanged);
}

QString MacSubagentDetailModel::title() const
{
    return m_sub ? m_sub->title() : QStringLiteral("Task");
}

QCoro::Task<> MacSubagentDetailModel::load(CancelToken token)
{
    // Read after the wait in place of m_alive, which no longer exists if the model was destroyed
    // during the fetch.
    const CancelToken alive = m_alive;
    setLoading(true);
    std::optional<Subagent> fetched;
    try {
        fetched = co_await BackgroundRequests::fetchSubagentDetail(*m_api, m_subagentId, token);
    } catch (...) {
        // Shows nothing: the task shown stays, the refresh button retries.
        qCDebug(lcBackground) << "Task detail not loaded:" << describeCurrentException();
    }

    if (alive.isCancelled())
        co_return;
    if (fetched) {
        setSub(std::move(fetched));
        // m_sub holds a value here, as fetched did. With options "Yes" and "No" and no choice yet,
        // "Yes" becomes the choice; a choice already made stays. The default is set only here, so
        // a seeded task has none until its first fetch returns.
        const std::optional<SubagentInput> input = m_sub->work ? m_sub->work->input : std::nullopt;
        if (!m_answerChoice && input && input->options && !input->options->isEmpty())
            setAnswerChoice(input->options->first());
    }
    // Cleared after the task is set, so there is no moment with neither a task nor a running load
    // when the fetch succeeds.
    setLoading(false);
}

void MacSubagentDetailModel::perform(Command command, std::function<void()> beforeRefetch)
{
    // A command given while another runs is dropped, not queued.
    if (m_busy)
        return;
    setBusy(true);
    detach(run(QPointer<MacSubagentDetailModel>(this), std::move(command), std::move(beforeRefetch), m_api, m_alive));
}

// Static, with its arguments held by value in the coroutine frame, so the request can finish
// without the model. After each point where control was given away, the token and the pointer are
// tested before self is used again.
QCoro::Task<> MacSubagentDetailModel::run(QPointer<MacSubagentDetailModel> self, Command command,
                                          std::function<void()> beforeRefetch, APIClient *api, CancelToken alive)
{
    std::exception_ptr failure;
    try {
        co_await command(*api);
    } catch (...) {
        // Not logged: shown below as the error message.
        failure = std::current_exception();
    }

    if (alive.isCancelled() || !self)
        co_return;
    if (failure) {
        self->setErrorMessage(Background::failureText(failure));
        self->setBusy(false);
        co_return;
    }
    // Runs after the server took the command and before the refetch. sendAnswer() relies on this:
    // it clears the old answer here, so that load() can preselect an option of the next question.
    // Such a function may capture the model, as it is reached only when self still exists.
    if (beforeRefetch)
        beforeRefetch();
    co_await self->load();
    // load() also returns early when the model went away during the refetch, so its return does
    // not prove that self is alive.
    if (alive.isCancelled() || !self)
        co_return;
    if (self->m_onChange)
        self->m_onChange();
    // m_onChange is foreign code and may have led to the destruction of this model, hence the
    // third test.
    if (alive.isCancelled() || !self)
        co_return;
    // Busy lasts through the refetch, so the next command is built with the refetched revision if
    // that fetch succeeded.
    self->setBusy(false);
}

qint64 MacSubagentDetailModel::revision() const
{
    if (m_sub && m_sub->work && m_sub->work->revision)
        return *m_sub->work->revision;
    return 0;
}

void MacSubagentDetailModel::approve()
{
    // Prefers the identifier of the fetched task; the one given to the constructor serves until
    // there is a task.
    const QString id = m_sub ? m_sub->id : m_subagentId;
    perform([id](APIClient &api) { return BackgroundRequests::approveSubagent(api, id); });
}

void MacSubagentDetailModel::deny()
{
    const QString id = m_sub ? m_sub->id : m_subagentId;
    perform([id](APIClient &api) { return BackgroundRequests::denySubagent(api, id); });
}

void MacSubagentDetailModel::cancelTask()
{
    const QString id = m_sub ? m_sub->id : m_subagentId;
    perform([id](APIClient &api) { return BackgroundRequests::cancelSubagent(api, id); });
}

namespace {

// A coroutine with id and body by value: its frame keeps both until the request ends, and its
// plain Task<> result fits Command.
QCoro::Task<> sendCommand(APIClient &api, QString id, QJsonObject body)
{
    co_await BackgroundRequests::sendSubagentCommand(api, id, body);
}

}  // namespace

void MacSubagentDetailModel::sendAnswer(const SubagentInput &question)
{
    // perform() tests this as well; testing here avoids making a request id and a body for a
    // command that would be dropped.
    if (m_busy)
        return;
    const QString id = m_sub ? m_sub->id : m_subagentId;
    const QJsonObject body{
        {QStringLiteral("action"), QStringLiteral("provide_input")},
        {QStringLiteral("request_id"), Background::newRequestId()},
        {QStringLiteral("revision"), revision()},
        {QStringLiteral("input_id"), question.id},
        {QStringLiteral("answer"), answerFor(question)},
    };
    // The lambda may capture this because run() calls it only after checking that the model
    // exists. After a failed send it is not called, so the answer stays for another try.
    perform([id, body](APIClient &api) { return sendCommand(api, id, body); },
            [this] {
                setAnswerText(QString());
                setAnswerChoice(std::nullopt);
            });
}

void MacSubagentDetailModel::recheck()
{
    if (m_busy)
        return;
    const QString id = m_sub ? m_sub->id : m_subagentId;
    const QJsonObject body{
        {QStringLiteral("action"), QStringLiteral("recheck_saved")},
        {QStringLiteral("request_id"), Background::newRequestId()},
        {QStringLiteral("revision"), revision()},
    };
    perform([id, body](APIClient &api) { return sendCommand(api, id, body); });
}

// Does not judge the answer: a missing choice becomes an empty string. Callers ask
// validateAnswer() first, as sendAnswer() does not.
QString MacSubagentDetailModel::answerFor(const SubagentInput &question) const
{
    if (question.kind == QStringLiteral("choice"))
        return m_answerChoice.value_or(QString());
    return Background::trimmed(m_answerText);
}

bool MacSubagentDetailModel::validateAnswer(const SubagentInput &question) const
{
    // A choice needs only to be present; it is not compared with the options of the question.
    if (question.kind == QStringLiteral("choice"))
        return m_answerChoice.has_value();
    if (question.kind == QStringLiteral("url")) {
        const QUrl url(Background::trimmedSpaces(m_answerText), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // A web address needs a host and must carry no user name before it. A "file" or "ftp"
        // scheme fails, as does a bare word, which has no scheme.
        return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
               && !url.host().isEmpty() && url.userName().isEmpty();
    }
    const QString text = Background::trimmed(m_answerText);
    return !text.isEmpty() && Background::graphemesUpTo(text, 4000) <= 4000;
}

SubagentStatus MacSubagentDetailModel::status() const
{
    return m_sub ? StatusStyle::displayed(m_sub->status) : SubagentStatus::unknown;
}

std::optional<QString> MacSubagentDetailModel::taskText() const
{
    if (!m_sub || !m_sub->task || m_sub->task->isEmpty())
        return std::nullopt;
    // The comparison is exact: label "Find hotels" with task "Find hotels" gives nothing, while a
    // label shortened to "Hotels" lets the task text show.
    if (m_sub->label && *m_sub->label == *m_sub->task)
        return std::nullopt;
    return m_sub->task;
}

std::optional<QString> MacSubagentDetailModel::stageText() const
{
    if (!m_sub || !m_sub->work || !m_sub->work->stage || m_sub->work->stage->isEmpty())
        return std::nullopt;
    return stageLabel(*m_sub->work->stage);
}

bool MacSubagentDetailModel::showsApproval() const
{
    return m_sub && m_sub->canApprove();
}

std::optional<SubagentInput> MacSubagentDetailModel::question() const
{
    if (!m_sub || !m_sub->canAnswer())
        return std::nullopt;
    // work is read without a test of its own, so this depends on canAnswer() being false for a
    // task that has no work.
    return m_sub->work->input;
}

bool MacSubagentDetailModel::showsRecheck() const
{
    return m_sub && m_sub->work && m_sub->work->canRecheck.value_or(false);
}

QList<SubagentEvent> MacSubagentDetailModel::events() const
{
    if (!m_sub || !m_sub->work || !m_sub->work->events)
        return {};
    return *m_sub->work->events;
}

MacSubagentDetailModel::Outcome MacSubagentDetailModel::outcome() const
{
    if (!m_sub)
        return Outcome::none;
    // An error status counts only with a message to show. Without one, the task falls through to
    // its result, and if that is empty too, to none.
    if (status() == SubagentStatus::error && m_sub->lastError && !m_sub->lastError->isEmpty())
        return Outcome::error;
    if (m_sub->result && !m_sub->result->isEmpty())
        return Outcome::result;
    return Outcome::none;
}

std::optional<QString> MacSubagentDetailModel::outputStatusText() const
{
    if (!m_sub || !m_sub->work || !m_sub->work->outputStatus || m_sub->work->outputStatus->isEmpty())
        return std::nullopt;
    return stageLabel(*m_sub->work->outputStatus);
}

QList<SubagentReceipt> MacSubagentDetailModel::receipts() const
{
    if (!m_sub || !m_sub->work || !m_sub->work->receipts)
        return {};
    return *m_sub->work->receipts;
}

bool MacSubagentDetailModel::showsNotification() const
{
    return m_sub && m_sub->notificationStatus && !m_sub->notificationStatus->isEmpty();
}

bool MacSubagentDetailModel::showsCancel() const
{
    if (!m_sub || !m_sub->canManage.value_or(false))
        return false;
    // Reads the raw status and not status(), which passes through StatusStyle::displayed(). An
    // absent status gives an empty optional, which equals none of the three values below, so the
    // task cannot be cancelled.
    const std::optional<SubagentStatus> read = m_sub->status ? subagentStatusFromRaw(*m_sub->status) : std::nullopt;
    return read == SubagentStatus::queued || read == SubagentStatus::running || read == SubagentStatus::waiting;
}

QString MacSubagentDetailModel::stageLabel(const QString &stage)
{
    // Works on a copy because replace() changes the string in place. "waiting_for_input" becomes
    // "waiting for input" and then "Waiting For Input".
    return Background::capitalizedWords(QString(stage).replace(QLatin1Char('_'), QLatin1Char(' ')));
}

QString MacSubagentDetailModel::eventSymbol(const std::optional<QString> &status)
{
    // An absent optional equals no string, so a missing status ends at the dashed circle, as does
    // an unknown one. The match is case-sensitive: "Done" is not "done". eventHue() tests the same
    // three values, and a new one belongs in both.
    if (status == QStringLiteral("done"))
        return QStringLiteral("checkmark.circle.fill");
    if (status == QStringLiteral("error"))
        return QStringLiteral("exclamationmark.triangle.fill");
    if (status == QStringLiteral("waiting"))
        return QStringLiteral("clock");
    return QStringLiteral("circle.dashed");
}

StatusStyle::Hue MacSubagentDetailModel::eventHue(const std::optional<QString> &status)
{
    if (status == QStringLiteral("done"))
        return StatusStyle::Hue::green;
    if (status == QStringLiteral("error"))
        return StatusStyle::Hue::red;
    if (status == QStringLiteral("waiting"))
        return StatusStyle::Hue::orange;
    return StatusStyle::Hue::secondary;
}

QString MacSubagentDetailModel::receiptRecipient(const SubagentReceipt &receipt)
{
    return receipt.recipient.value_or(QStringLiteral("Recipient"));
}

QString MacSubagentDetailModel::receiptStatus(const SubagentReceipt &receipt)
{
    // Only an absent status gives the dash; an empty string goes on to the line below.
    if (!receipt.status)
        return QStringLiteral("\u2014");
    return Background::capitalizedWords(*receipt.status);
}
