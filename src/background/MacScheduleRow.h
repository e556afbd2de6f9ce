#pragma once

#include "records/ScheduledJob.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;
class ToggleSwitch;

// One schedule: its title with a menu holding "Delete", its cadence, its Tovrin,
// its next run and last status, and the switches "Enabled" and "Email me the result".
// The switches show the stored values; a switch asks for the change through its action.
//
// Object names: "scheduleTitle", "scheduleMenu", "scheduleCadence", "scheduleRole",
// "scheduleNext", "scheduleLast", "enabledSwitch", "emailSwitch", "schedulePermission".
class MacScheduleRow : public QWidget {
    Q_OBJECT
public:
    MacScheduleRow(ScheduledJob job, std::function<void(bool)> onToggleEnabled, std::function<void(bool)> onToggleEmail,
                   std::function<void()> onDelete, QWidget *parent = nullptr);

    const ScheduledJob &job() const { return m_job; }
    void setJob(ScheduledJob job);

    // The label when not empty; else the prompt (even an empty one); else "Scheduled run".
    static QString title(const ScheduledJob &job);
    // "Every day at 09:00", "Weekdays at 09:00", "Weekly on Mon at 09:00", "At 09:00".
    static QString cadenceText(const ScheduledJob &job);
    // "Next: " and the moment in the user's time zone; none without one.
    static std::optional<QString> nextText(const ScheduledJob &job);
    // "Last: " and the status with each word capitalised; none without one.
    static std::optional<QString> lastText(const ScheduledJob &job);
    static bool isEnabled(const ScheduledJob &job) { return job.enabled.value_or(true); }
    static bool emailsResult(const ScheduledJob &job) { return job.notifyOnComplete.value_or(false); }
    static bool canEdit(const ScheduledJob &job) { return job.canEdit.value_or(true); }

    // Opens the row's menu and chooses "Delete" (what a click on the menu's item does).
    void triggerDelete();

private:
    void render();

    ScheduledJob m_job;
    std::function<void(bool)> m_onToggleEnabled;
    std::function<void(bool)> m_onToggleEmail;
    std::function<void()> m_onDelete;
    QLabel *m_title;
    QToolButton *m_menu;
    QLabel *m_cadence;
    QWidget *m_roleLine;
    QLabel *m_role;
    QWidget *m_nextLine;
    QLabel *m_next;
    QWidget *m_lastLine;
    QLabel *m_last;
    ToggleSwitch *m_enabled;
    ToggleSwitch *m_email;
    QLabel *m_permission;
};
