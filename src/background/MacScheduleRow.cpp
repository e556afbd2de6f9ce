/*
 * Shows one schedule and passes the user's wishes for it on to its owner. The static functions
 * turn a ScheduledJob into display text; the constructor builds the widgets once, and render()
 * fills them from m_job, which setJob() replaces. The switches and the Delete action call the
 * functions given to the constructor and leave m_job alone, so a change enters the row's data when
 * the owner hands in the updated job. The role, next-run and last-status lines are hidden whole,
 * symbol included, when the job has nothing for them.
 */
#include "background/MacScheduleRow.h"

#include "background/BackgroundSupport.h"
#include "ui/InsetSection.h"
#include "ui/ToggleSwitch.h"
#include "ui/Theme.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A line of a symbol and a text.
QWidget *symbolLine(const QString &symbol, QLabel *label, Theme::TextStyle style, const QColor &color, QWidget *parent)
{
    auto *line = new QWidget(parent);
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *icon = new QLabel(line);
    const int size = Theme::symbolSize(style) - 2;
    icon->setPixmap(Theme::symbol(symbol, size, color, line->devicePixelRatioF()));
    icon->setFixedSize(size, size);
    // The constructor makes these labels without a parent. Here the line takes them over, so
    // hiding the line hides its label too.
    label->setParent(line);
    label->setFont(Theme::font(style));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    Theme::setTextColor(label, color);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    return line;
}

}  // namespace

QString MacScheduleRow::title(const ScheduledJob &job)
{
    if (job.label && !job.label->isEmpty())
        return *job.label;
    if (job.prompt)
        return *job.prompt;
    return QStringLiteral("Scheduled run");
}

QString MacScheduleRow::cadenceText(const ScheduledJob &job)
{
    // Sunday is 0, the same numbering as the day picker of the schedule form.
    static const QStringList days = {QStringLiteral("Sun"), QStringLiteral("Mon"), QStringLiteral("Tue"),
                                     QStringLiteral("Wed"), QStringLiteral("Thu"), QStringLiteral("Fri"),
                                     QStringLiteral("Sat")};
    // Shown as stored, without conversion to the user's time zone.
    const QString time = QString::asprintf("%02d:%02d", int(job.runHour.value_or(0)), int(job.runMinute.value_or(0)));
    // A missing hour or minute counts as 0, so a job with hour 7 and no minute reads "07:00". A
    // missing or unlisted cadence ends at the last line, as "At 07:00".
    const QString cadence = job.cadence.value_or(QString());
    if (cadence == QLatin1String("daily"))
        return QStringLiteral("Every day at ") + time;
    if (cadence == QLatin1String("weekdays"))
        return QStringLiteral("Weekdays at ") + time;
    if (cadence == QLatin1String("weekly")) {
        // A missing day counts as Sunday, while a stored day outside 0 to 6 shows a dash instead
        // of indexing past the list: day 3 gives "Wed", day 7 the dash.
        const qint64 day = job.weeklyDay.value_or(0);
        const QString name = day >= 0 && day <= 6 ? days.at(int(day)) : QStringLiteral("\u2014");
        return QStringLiteral("Weekly on ") + name + QStringLiteral(" at ") + time;
    }
    return QStringLiteral("At ") + time;
}

std::optional<QString> MacScheduleRow::nextText(const ScheduledJob &job)
{
    // Infinity and NaN are turned away here, because converting them to an integer below would be
    // undefined.
    if (!job.nextRunAt || !std::isfinite(*job.nextRunAt))
        return std::nullopt;
    // The stored value is in seconds and may have a fraction: 90000.5 becomes 90000500 ms, which
    // is Jan 2, 1970, 01:00 in UTC, before the change to local time.
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(qint64(*job.nextRunAt * 1000.0)).toLocalTime();
    const QLocale locale;
    // A short time: hours and minutes, never seconds.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // Both separators are covered: "HH:mm:ss" becomes "HH:mm" and "HH.mm.ss" becomes "HH.mm". A
    // format without seconds passes unchanged.
    timeFormat.remove(QStringLiteral(":ss")).remove(QStringLiteral(".ss"));
    return QStringLiteral("Next: ") + locale.toString(moment.date(), QStringLiteral("MMM d, yyyy"))
           + QStringLiteral(" at ") + locale.toString(moment.time(), timeFormat);
}

std::optional<QString> MacScheduleRow::lastText(const ScheduledJob &job)
{
    if (!job.lastStatus || job.lastStatus->isEmpty())
        return std::nullopt;
    return QStringLiteral("Last: ") + Background::capitalizedWords(*job.lastStatus);
}

// Any of the three functions may be empty; each is tested before its call. The pointers
// m_roleLine, m_nextLine and m_lastLine have no value until the body sets them.
MacScheduleRow::MacScheduleRow(ScheduledJob job, std::function<void(bool)> onToggleEnabled,
                               std::function<void(bool)> onToggleEmail, std::function<void()> onDelete, QWidget *parent)
    : QWidget(parent)
    , m_job(std::move(job))
    , m_onToggleEnabled(std::move(onToggleEnabled))
    , m_onToggleEmail(std::move(onToggleEmail))
    , m_onDelete(std::move(onDelete))
    , m_title(new QLabel(this))
    , m_menu(new QToolButton(this))
    , m_cadence(new QLabel)
    , m_role(new QLabel)
    , m_next(new QLabel)
    , m_last(new QLabel)
    , m_enabled(new ToggleSwitch(QStringLiteral("Enabled"), this))
    , m_email(new ToggleSwitch(QStringLiteral("Email me the result"), this))
    , m_permission(new QLabel(this))
{
    setObjectName(QStringLiteral("scheduleRow"));
    const QPalette &pal = palette();
    const QColor secondary = Theme::secondary(pal);
    const QColor tertiary = Theme::tertiary(pal);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(6);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_title->setObjectName(QStringLiteral("scheduleTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setFont(Theme::font(Theme::TextStyle::headline));
    // Two lines at most, since a job without a label shows its prompt here, which may be long.
    m_title->setMaximumHeight(QFontMetrics(m_title->font()).lineSpacing() * 2 + 2);
    m_menu->setObjectName(QStringLiteral("scheduleMenu"));
    m_menu->setAutoRaise(true);
    m_menu->setPopupMode(QToolButton::InstantPopup);
    m_menu->setToolTip(QStringLiteral("More"));
    m_menu->setAccessibleName(QStringLiteral("More"));
    m_menu->setIcon(Theme::symbolIcon(QStringLiteral("ellipsis.circle"), secondary));
    m_menu->setIconSize(QSize(18, 18));
    m_menu->setStyleSheet(QStringLiteral("QToolButton { border: none; } QToolButton::menu-indicator { image: none; }"));
    // setMenu() doesn't take ownership, so the button is made the menu's parent.
    auto *menu = new QMenu(m_menu);
    menu->setObjectName(QStringLiteral("scheduleActions"));
    QAction *remove = menu->addAction(Theme::symbolIcon(QStringLiteral("trash"),
                                                        Theme::systemColor(Theme::SystemColor::red, pal)),
                                      QStringLiteral("Delete"));
    // triggerDelete() finds the action by this name; the two strings must stay equal.
    remove->setObjectName(QStringLiteral("deleteSchedule"));
    connect(remove, &QAction::triggered, this, [this] {
        if (m_onDelete)
            m_onDelete();
    });
    m_menu->setMenu(menu);
    header->addWidget(m_title, 1);
    header->addWidget(m_menu, 0, Qt::AlignTop);
    layout->addLayout(header);

    m_cadence->setObjectName(QStringLiteral("scheduleCadence"));
    layout->addWidget(symbolLine(QStringLiteral("clock"), m_cadence, Theme::TextStyle::callout, secondary, this));
    m_role->setObjectName(QStringLiteral("scheduleRole"));
    m_roleLine = symbolLine(QStringLiteral("person.crop.circle"), m_role, Theme::TextStyle::caption, secondary, this);
    layout->addWidget(m_roleLine);
    m_next->setObjectName(QStringLiteral("scheduleNext"));
    m_nextLine = symbolLine(QStringLiteral("calendar"), m_next, Theme::TextStyle::caption, tertiary, this);
    layout->addWidget(m_nextLine);
    m_last->setObjectName(QStringLiteral("scheduleLast"));
    m_lastLine = symbolLine(QStringLiteral("checkmark.circle"), m_last, Theme::TextStyle::caption, tertiary, this);
    layout->addWidget(m_lastLine);
    layout->addSpacing(2);
    layout->addWidget(new RowDivider(this));
    m_enabled->setObjectName(QStringLiteral("enabledSwitch"));
    m_email->setObjectName(QStringLiteral("emailSwitch"));
    // The wanted state goes to the owner; m_job keeps the old one until setJob().
    connect(m_enabled, &ToggleSwitch::switchRequested, this, [this](bool on) {
        if (m_onToggleEnabled)
            m_onToggleEnabled(on);
    });
    connect(m_email, &ToggleSwitch::switchRequested, this, [this](bool on) {
        if (m_onToggleEmail)
            m_onToggleEmail(on);
    });
    layout->addWidget(m_enabled);
    layout->addWidget(m_email);
    m_permission->setObjectName(QStringLiteral("schedulePermission"));
    m_permission->setText(QStringLiteral("You don't have permission to edit this schedule."));
    m_permission->setFont(Theme::font(Theme::TextStyle::caption2));
    m_permission->setWordWrap(true);
    Theme::setTextColor(m_permission, secondary);
    layout->addWidget(m_permission);
    // Has to come last: render() uses the line pointers set above.
    render();
}

void MacScheduleRow::setJob(ScheduledJob job)
{
    if (m_job == job)
        return;
    m_job = std::move(job);
    render();
}

void MacScheduleRow::render()
{
    m_title->setText(title(m_job));
    m_cadence->setText(cadenceText(m_job));
    const bool hasRole = m_job.roleName && !m_job.roleName->isEmpty();
    m_role->setText(m_job.roleName.value_or(QString()));
    m_roleLine->setVisible(hasRole);
    const std::optional<QString> next = nextText(m_job);
    m_next->setText(next.value_or(QString()));
    m_nextLine->setVisible(next.has_value());
    const std::optional<QString> last = lastText(m_job);
    m_last->setText(last.value_or(QString()));
    m_lastLine->setVisible(last.has_value());
    // Absent fields have defaults: the schedule counts as enabled, without e-mail, and editable.
    m_enabled->setOn(isEnabled(m_job));
    m_email->setOn(emailsResult(m_job));
    const bool editable = canEdit(m_job);
    // Without the right to edit, the switches still show the stored values but take no input, and
    // the note below says why.
    m_enabled->setEnabled(editable);
    m_email->setEnabled(editable);
    m_permission->setVisible(!editable);
}

void MacScheduleRow::triggerDelete()
{
    // Fires the action directly without popping the menu up, so the same handler runs as for a
    // click. The menu is the action's parent, which is why the search starts there.
    if (QAction *remove = m_menu->menu()->findChild<QAction *>(QStringLiteral("deleteSchedule")))
        remove->trigger();
}
