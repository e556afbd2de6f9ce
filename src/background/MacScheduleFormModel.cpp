/*
 * Keeps what the user has entered for a new schedule, turns it into the JSON body of the request
 * and sends it, one request at a time. The field setters go through setIfChanged with the changed
 * signal, which is what the form listens to. submit() raises the submitting flag and starts a
 * coroutine; its callback lowers the flag and then either stores an error message or reports the
 * creation and asks for dismissal. The coroutine can outlive the model, so both share an alive
 * flag that the destructor clears.
 */
#include "background/MacScheduleFormModel.h"

#include "api/APIClient.h"
#include "api/BackgroundClient.h"
#include "background/BackgroundSupport.h"
#include "base/Observable.h"
#include "base/TaskHandle.h"

#include <QPointer>

MacScheduleFormModel::MacScheduleFormModel(APIClient &api, QList<Role> roles, std::function<void()> onCreated,
                                           QObject *parent)
    : TaskFormModel(api, std::move(roles), parent)
    , m_onCreated(std::move(onCreated))
{}

// The flag is cleared before the base classes are torn down; a QPointer turns null later, in the
// QObject destructor. A request still running sees the flag and drops its result.
MacScheduleFormModel::~MacScheduleFormModel()
{
    *m_alive = false;
}

const QStringList &MacScheduleFormModel::weekdayNames()
{
    static const QStringList names = {
        QStringLiteral("Sunday"),   QStringLiteral("Monday"), QStringLiteral("Tuesday"),  QStringLiteral("Wednesday"),
        QStringLiteral("Thursday"), QStringLiteral("Friday"), QStringLiteral("Saturday"),
    };
    return names;
}

void MacScheduleFormModel::setLabel(QString label)
{
    setIfChanged(this, m_label, std::move(label), &MacScheduleFormModel::changed);
}

void MacScheduleFormModel::setPrompt(QString prompt)
{
    setIfChanged(this, m_prompt, std::move(prompt), &MacScheduleFormModel::changed);
}

void MacScheduleFormModel::setCadence(QString cadence)
{
    setIfChanged(this, m_cadence, std::move(cadence), &MacScheduleFormModel::changed);
}

void MacScheduleFormModel::setWeeklyDay(int day)
{
    setIfChanged(this, m_weeklyDay, day, &MacScheduleFormModel::changed);
}

void MacScheduleFormModel::setTime(QTime time)
{
    setIfChanged(this, m_time, time, &MacScheduleFormModel::changed);
}

void MacScheduleFormModel::setNotify(bool notify)
{
    setIfChanged(this, m_notify, notify, &MacScheduleFormModel::changed);
}

bool MacScheduleFormModel::canSubmit() const
{
    return !Background::trimmed(m_prompt).isEmpty();
}

QJsonObject MacScheduleFormModel::requestBody() const
{
    // The offset is the one in force at this moment. A zone at UTC+5:30 gives 19800 seconds, so
    // -19800 / 60 = -330; one at UTC-5 gives 300.
    const QDateTime now = m_now ? m_now() : QDateTime::currentDateTimeUtc();
    // West of Greenwich positive, east negative, in whole minutes toward zero.
    const int offsetMinutes = -m_zone.offsetFromUtc(now) / 60;
    // QTime::hour() and minute() give -1 for an invalid time, hence the fallback to 09:00.
    QJsonObject body{
        {QStringLiteral("prompt"), Background::trimmed(m_prompt)},
        {QStringLiteral("cadence"), m_cadence},
        {QStringLiteral("run_hour"), m_time.isValid() ? m_time.hour() : 9},
        {QStringLiteral("run_minute"), m_time.isValid() ? m_time.minute() : 0},
        {QStringLiteral("tz_offset_min"), offsetMinutes},
        {QStringLiteral("notify_on_complete"), m_notify},
    };
    const QString label = Background::trimmed(m_label);
    if (!label.isEmpty())
        body.insert(QStringLiteral("label"), label);
    if (!m_roleId.isEmpty())
        body.insert(QStringLiteral("role_id"), m_roleId);
    // m_weeklyDay holds a value under every cadence, so it is sent just where it has a meaning.
    if (m_cadence == QLatin1String("weekly"))
        body.insert(QStringLiteral("weekly_day"), m_weeklyDay);
    return body;
}

namespace {

QCoro::Task<> createSchedule(QPointer<MacScheduleFormModel> self, std::shared_ptr<bool> alive, APIClient *api,
                             QJsonObject body, std::function<void(std::exception_ptr)> finish)
{
    std::exception_ptr failure;
    try {
        co_await api->background().createScheduledJob(body);
    } catch (...) {
        // Not logged: shown below as the error message.
        failure = std::current_exception();
    }

    // Checked before finish is called, because its lambda holds a bare pointer to the model.
    if (!*alive || !self)
        co_return;
    finish(failure);
}

}  // namespace

void MacScheduleFormModel::submit()
{
    if (!canSubmit() || m_submitting)
        return;
    // Raised before the coroutine starts, since a QCoro task runs at once up to its first real
    // wait and the callback is what lowers the flag.
    setSubmitting(true);
    detach(createSchedule(QPointer<MacScheduleFormModel>(this), m_alive, m_api, requestBody(),
                          [this](std::exception_ptr failure) {
                              setSubmitting(false);
                              if (failure) {
                                  setErrorMessage(Background::failureText(failure));
                                  return;
                              }
                              if (m_onCreated)
                                  m_onCreated();
                              emit dismissRequested();
                          }));
}
