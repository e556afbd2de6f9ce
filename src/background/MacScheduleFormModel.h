#pragma once

#include "background/TaskFormModel.h"
#include "records/Role.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTime>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <optional>

class APIClient;

// The rules of the schedule form (MacScheduleFormView): its fields, when "Create"
// may be pressed, the body it sends and the one creation request at a time.
class MacScheduleFormModel : public TaskFormModel {
    Q_OBJECT
public:
    MacScheduleFormModel(APIClient &api, QList<Role> roles, std::function<void()> onCreated, QObject *parent = nullptr);
    ~MacScheduleFormModel() override;

    // "Sunday" … "Saturday": the day picker's labels, indexed by `weeklyDay`.
    static const QStringList &weekdayNames();

    const QString &label() const { return m_label; }
    void setLabel(QString label);
    const QString &prompt() const { return m_prompt; }
    void setPrompt(QString prompt);
    // "daily", "weekdays" or "weekly".
    const QString &cadence() const { return m_cadence; }
    void setCadence(QString cadence);
    int weeklyDay() const { return m_weeklyDay; }
    void setWeeklyDay(int day);
    // The time of day of the run, in the user's time zone; 09:00 at first.
    QTime time() const { return m_time; }
    void setTime(QTime time);
    bool notify() const { return m_notify; }
    void setNotify(bool notify);

    bool showsDayPicker() const { return m_cadence == QLatin1String("weekly"); }

    bool canSubmit() const;
    QJsonObject requestBody() const;
    void submit();

    // The time zone and clock that the body's offset is taken from (the user's by default).
    void setTimeZone(const QTimeZone &zone) { m_zone = zone; }
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

private:
    std::function<void()> m_onCreated;
    QString m_label;
    QString m_prompt;
    QString m_cadence = QStringLiteral("daily");
    int m_weeklyDay = 1;
    QTime m_time = QTime(9, 0);
    bool m_notify = false;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    std::function<QDateTime()> m_now;
};
