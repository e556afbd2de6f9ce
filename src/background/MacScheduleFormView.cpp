/*
 * Lays out the form for a new schedule and keeps it in step with its model. Data runs in a circle:
 * a control's signal calls a model setter, the model's changed signal calls render(), and render()
 * writes the model's values back into the controls. It comes to rest because render() leaves a
 * matching text, picker or time untouched. Create goes to the model's submit(), and the model
 * answers with signals for the busy state, the error alert and the dismissal.
 */
#include "background/MacScheduleFormView.h"

#include "background/FormErrorAlert.h"
#include "ui/GrowingTextEdit.h"
#include "ui/InsetSection.h"
#include "ui/NavigationBar.h"
#include "ui/ToggleSwitch.h"
#include "ui/AlertBinding.h"
#include "ui/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>

namespace {

// A form row: a label at the leading end and a control at the trailing end.
QWidget *labelled(const QString &label, QWidget *control)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *text = new QLabel(label, row);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    layout->addStretch(1);
    // The row becomes the control's parent and so deletes it; the row itself has no parent until
    // the caller adds it to a section.
    control->setParent(row);
    layout->addWidget(control);
    return row;
}

QLineEdit *plainField(const QString &prompt, const char *name)
{
    auto *field = new QLineEdit;
    field->setObjectName(QString::fromLatin1(name));
    field->setPlaceholderText(prompt);
    field->setFrame(false);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    return field;
}

}  // namespace

MacScheduleFormView::MacScheduleFormView(APIClient &api, QList<Role> roles, std::function<void()> onCreated,
                                         QWidget *parent)
    : SheetPage(QStringLiteral("New schedule"), parent)
    , m_model(api, std::move(roles), std::move(onCreated))
{
    setObjectName(QStringLiteral("scheduleFormView"));
    setMinimumSize(460, 520);
    QPushButton *cancel = navigationBar()->addCancelButton(QStringLiteral("Cancel"), "cancelButton");
    connect(cancel, &QPushButton::clicked, this, &SheetPage::dismiss);
    m_create = navigationBar()->addPrimaryButton(QStringLiteral("Create"), "createButton");
    connect(m_create, &QPushButton::clicked, this, [this] { m_model.submit(); });

    // 1. What should it do?
    auto *what = new InsetSection(QStringLiteral("What should it do?"), this);
    m_prompt = new GrowingTextEdit(QStringLiteral("Instruction (e.g. summarize yesterday's emails)"), 2, 5);
    m_prompt->setObjectName(QStringLiteral("promptField"));
    // textChanged also fires when render() sets the text; setPrompt is then called with the value
    // the model already has.
    connect(m_prompt, &QPlainTextEdit::textChanged, this, [this] { m_model.setPrompt(m_prompt->toPlainText()); });
    what->addRow(m_prompt);
    m_label = plainField(QStringLiteral("Label (optional)"), "labelField");
    connect(m_label, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.setLabel(text); });
    what->addRow(m_label);
    sections()->addWidget(what);

    // 2. The Tovrin, when there is a choice.
    if (m_model.showsRolePicker()) {
        // m_role stays null when this block is skipped, and render() tests for that. The choice is
        // made once, at construction.
        auto *tovrin = new InsetSection(QStringLiteral("Tovrin"), this);
        tovrin->setObjectName(QStringLiteral("roleSection"));
        m_role = new QComboBox;
        m_role->setObjectName(QStringLiteral("rolePicker"));
        for (const Role &role : m_model.roles())
            m_role->addItem(role.name, role.roleId);
        // activated fires for a choice by the user, but not for setCurrentIndex in render().
        connect(m_role, &QComboBox::activated, this,
                [this](int index) { m_model.setRoleId(m_role->itemData(index).toString()); });
        tovrin->addRow(labelled(QStringLiteral("Tovrin"), m_role));
        sections()->addWidget(tovrin);
    }

    // 3. When.
    auto *when = new InsetSection(QStringLiteral("When"), this);
    m_cadence = new QComboBox;
    m_cadence->setObjectName(QStringLiteral("cadencePicker"));
    // The second argument is the value the model stores and sends, and render() finds the item by
    // it, so the visible text can change without touching the request. "weekly" must match the
    // string the model compares for the day picker.
    m_cadence->addItem(QStringLiteral("Every day"), QStringLiteral("daily"));
    m_cadence->addItem(QStringLiteral("Weekdays"), QStringLiteral("weekdays"));
    m_cadence->addItem(QStringLiteral("Weekly"), QStringLiteral("weekly"));
    connect(m_cadence, &QComboBox::activated, this,
            [this](int index) { m_model.setCadence(m_cadence->itemData(index).toString()); });
    when->addRow(labelled(QStringLiteral("Cadence"), m_cadence));
    m_day = new QComboBox;
    m_day->setObjectName(QStringLiteral("dayPicker"));
    for (int i = 0; i < MacScheduleFormModel::weekdayNames().size(); ++i)
        m_day->addItem(MacScheduleFormModel::weekdayNames().at(i), i);
    // The items are added in weekday order from Sunday = 0, so the index is the day number itself:
    // Wednesday is 3.
    connect(m_day, &QComboBox::activated, this, [this](int index) { m_model.setWeeklyDay(index); });
    m_dayRow = labelled(QStringLiteral("Day"), m_day);
    m_dayRow->setObjectName(QStringLiteral("dayRow"));
    when->addRow(m_dayRow);
    m_time = new QTimeEdit;
    m_time->setObjectName(QStringLiteral("timePicker"));
    m_time->setDisplayFormat(QStringLiteral("HH:mm"));
    connect(m_time, &QTimeEdit::timeChanged, this, [this](QTime time) { m_model.setTime(time); });
    when->addRow(labelled(QStringLiteral("Time"), m_time));
    sections()->addWidget(when);

    // 4. E-mail.
    auto *mail = new InsetSection(QString(), this);
    m_notify = new ToggleSwitch(QStringLiteral("Email me the result"));
    m_notify->setObjectName(QStringLiteral("notifySwitch"));
    connect(m_notify, &ToggleSwitch::switchRequested, this, [this](bool on) { m_model.setNotify(on); });
    mail->addRow(m_notify);
    // requestBody() sends one offset in minutes and no zone name, which is what this note tells
    // the user.
    mail->setFooter(QStringLiteral("The time is stored at a fixed offset (no automatic daylight-saving adjustment)."));
    sections()->addWidget(mail);
    sections()->addStretch(1);

    m_alert = formErrorAlert(this, m_model, QStringLiteral("Couldn't create the schedule"));
    connect(&m_model, &MacScheduleFormModel::changed, this, &MacScheduleFormView::render);
    connect(&m_model, &MacScheduleFormModel::submittingChanged, this, &MacScheduleFormView::render);
    connect(&m_model, &MacScheduleFormModel::errorMessageChanged, m_alert, &AlertBinding::sync);
    connect(&m_model, &MacScheduleFormModel::dismissRequested, this, &SheetPage::dismiss);
    // Brings the controls to the model's starting values: daily with the day row hidden, Monday
    // preselected, 09:00.
    render();
}

// Destroys m_model with the view. If a request is still running, the model's destructor marks the
// model as gone and the callback isn't run, so closing the form early reports neither success nor
// failure.
MacScheduleFormView::~MacScheduleFormView() = default;

void MacScheduleFormView::showEvent(QShowEvent *event)
{
    SheetPage::showEvent(event);
    m_model.appeared();
    m_prompt->setFocus();
}

void MacScheduleFormView::render()
{
    m_create->setEnabled(m_model.canSubmit() && !m_model.submitting());
    m_prompt->setTextIfDifferent(m_model.prompt());
    // setText moves the cursor to the end, so writing an unchanged label back would disturb typing
    // in its middle.
    if (m_label->text() != m_model.label())
        m_label->setText(m_model.label());
    setOverlayBusy(m_model.submitting());
    if (m_role) {
        // findData gives -1 for an id that isn't listed; the picker then stays as it was.
        const int index = m_role->findData(m_model.roleId());
        if (index >= 0 && index != m_role->currentIndex())
            m_role->setCurrentIndex(index);
    }
    const int cadence = m_cadence->findData(m_model.cadence());
    if (cadence >= 0 && cadence != m_cadence->currentIndex())
        m_cadence->setCurrentIndex(cadence);
    // Hiding the row keeps the chosen day: switching from weekly to daily and back shows the same
    // one.
    m_dayRow->setVisible(m_model.showsDayPicker());
    if (m_day->currentIndex() != m_model.weeklyDay())
        m_day->setCurrentIndex(m_model.weeklyDay());
    if (m_time->time() != m_model.time())
        m_time->setTime(m_model.time());
    m_notify->setOn(m_model.notify());
}
