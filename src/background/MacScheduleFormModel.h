#pragma once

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
class MacScheduleFormModel : public QObject {
    Q_OBJECT
public:
    MacScheduleFormModel(APIClient &api, QList<Role> roles, std::function<void()> onCreated,
                         QObject *parent = nullptr);
    ~MacScheduleFormModel() override;

    // "Sunday" … "Saturday": the day picker's labels, indexed by `weeklyDay`.
    static const QStringList &weekdayNames();

    const QList<Role> &roles() const { return m_roles; }
    const QString &roleId() const { return m_roleId; }
    void setRoleId(QString roleId);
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
    bool submitting() const { return m_submitting; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    void setErrorMessage(std::optional<QString> message);

    // The Tovrin picker shows for two or more Tovrins.
    bool showsRolePicker() const { return m_roles.size() >= 2; }
    bool showsDayPicker() const { return m_cadence == QLatin1String("weekly"); }
    // The form was shown: without a chosen Tovrin, the first one.
    void appeared();

    bool canSubmit() const;
    QJsonObject requestBody() const;
    void submit();

    // The time zone and clock that the body's offset is taken from (the user's by default).
    void setTimeZone(const QTimeZone &zone) { m_zone = zone; }
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

signals:
    void changed();
    void submittingChanged();
    void errorMessageChanged();
    // Done: the sheet closes.
    void dismissRequested();

private:
    void setSubmitting(bool submitting);

    APIClient *m_api;
    QList<Role> m_roles;
    std::function<void()> m_onCreated;
    QString m_roleId;
    QString m_label;
    QString m_prompt;
    QString m_cadence = QStringLiteral("daily");
    int m_weeklyDay = 1;
    QTime m_time = QTime(9, 0);
    bool m_notify = false;
    bool m_submitting = false;
    std::optional<QString> m_errorMessage;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    std::function<QDateTime()> m_now;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
