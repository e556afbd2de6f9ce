/*
 * Builds the workflow form as a column of sections and keeps it in step with its model. Input goes
 * one way, from a widget's signal to a model setter, and comes back through the model's signals:
 * changed() and submittingChanged() lead to render(), which updates widgets in place, while
 * optionsChanged() and pickedChanged() rebuild the option or file rows and then call render() as
 * well. The file picker follows the same path: the button only sets a flag in the model, and
 * syncPicker() opens or closes the sheet to match it.
 */
#include "background/MacWorkflowFormView.h"

#include "background/BackgroundSheet.h"
#include "background/FormErrorAlert.h"
#include "ui/GrowingTextEdit.h"
#include "ui/InsetSection.h"
#include "background/MacWorkflowFilePicker.h"
#include "ui/NavigationBar.h"
#include "ui/ToggleSwitch.h"
#include "ui/AlertBinding.h"
#include "ui/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Returns a field without a parent; the caller must place it in a section or a row, which then
// owns it.
QLineEdit *plainField(const QString &prompt, const char *name)
{
    auto *field = new QLineEdit;
    field->setObjectName(QString::fromLatin1(name));
    field->setPlaceholderText(prompt);
    field->setAccessibleName(prompt);
    field->setFrame(false);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    return field;
}

// Empties a layout so that its rows can be built anew. The widgets are deleted later, not at once,
// because the call can come from a click on a button inside one of these rows, whose signal is
// still being delivered. Hiding them keeps the old rows from showing until then.
void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

}  // namespace

MacWorkflowFormView::MacWorkflowFormView(APIClient &api, WorkflowKind kind, QList<Role> roles,
                                         std::function<void(QString)> onCreated, QWidget *parent)
    : SheetPage(MacWorkflowFormModel::title(kind), parent)
    , m_api(&api)
    , m_model(api, kind, std::move(roles), std::move(onCreated))
{
    setObjectName(QStringLiteral("workflowFormView"));
    setMinimumSize(460, 560);
    QPushButton *cancel = navigationBar()->addCancelButton(QStringLiteral("Cancel"), "cancelButton");
    connect(cancel, &QPushButton::clicked, this, &SheetPage::dismiss);
    m_start = navigationBar()->addPrimaryButton(QStringLiteral("Start"), "startButton");
    connect(m_start, &QPushButton::clicked, this, [this] { m_model.submit(); });

    // 1. The Tovrin, when there is a choice.
    if (m_model.showsRolePicker()) {
        auto *tovrin = new InsetSection(QStringLiteral("Tovrin"), this);
        tovrin->setObjectName(QStringLiteral("roleSection"));
        auto *row = new QWidget;
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->addWidget(new QLabel(QStringLiteral("Tovrin"), row));
        rowLayout->addStretch(1);
        m_role = new QComboBox(row);
        m_role->setObjectName(QStringLiteral("rolePicker"));
        // The role id travels as item data: the handler below reads it back, and render() finds
        // the row to select by it.
        for (const Role &role : m_model.roles())
            m_role->addItem(role.name, role.roleId);
        // activated fires only for a choice made by the user, so setCurrentIndex() in render()
        // does not come back here as a new choice.
        connect(m_role, &QComboBox::activated, this,
                [this](int index) { m_model.setRoleId(m_role->itemData(index).toString()); });
        rowLayout->addWidget(m_role);
        tovrin->addRow(row);
        sections()->addWidget(tovrin);
    }

    // 2. The kind's texts.
    const auto goalField = [this](const QString &prompt, int maxLines) {
        // Kept as a member because showEvent() puts the focus there. All three kinds use this one
        // field, each with its own prompt and height.
        m_goal = new GrowingTextEdit(prompt, 2, maxLines);
        m_goal->setObjectName(QStringLiteral("goalField"));
        // QPlainTextEdit has no signal for user edits alone, so this one would also fire for text
        // set in code. The view never writes the goal back into the field, so no loop arises.
        connect(m_goal, &QPlainTextEdit::textChanged, this, [this] { m_model.setGoal(m_goal->toPlainText()); });
        return m_goal;
    };
    // Each kind gets its own sections here; the members created for comparisons stay null for the
    // others, which is why renderOptions() checks for them.
    switch (kind) {
    case WorkflowKind::brief: {
        auto *topic = new InsetSection(QStringLiteral("Topic / goal"), this);
        topic->addRow(goalField(QStringLiteral("What should the brief cover?"), 5));
        sections()->addWidget(topic);
        auto *optional = new InsetSection(QStringLiteral("Optional"), this);
        QLineEdit *audience = plainField(QStringLiteral("Audience"), "audienceField");
        connect(audience, &QLineEdit::textEdited, this, [this](const QString &t) { m_model.setAudience(t); });
        QLineEdit *period = plainField(QStringLiteral("Reporting period"), "periodField");
        connect(period, &QLineEdit::textEdited, this, [this](const QString &t) { m_model.setPeriod(t); });
        optional->addRow(audience);
        optional->addRow(period);
        sections()->addWidget(optional);
        break;
    }
    case WorkflowKind::documentReview: {
        auto *focus = new InsetSection(QStringLiteral("Review focus"), this);
        focus->addRow(goalField(QStringLiteral("What should it look for? (optional)"), 5));
        sections()->addWidget(focus);
        break;
    }
    case WorkflowKind::comparison: {
        auto *decision = new InsetSection(QStringLiteral("Decision"), this);
        decision->addRow(goalField(QStringLiteral("What are you deciding?"), 4));
        sections()->addWidget(decision);
        m_options = new InsetSection(QStringLiteral("Options (2\u20135, uniquely named)"), this);
        // A container of its own for the option rows, so that renderOptions() can empty it without
        // touching the "Add option" button below.
        m_optionRows = new QWidget;
        m_optionRows->setObjectName(QStringLiteral("optionRows"));
        auto *rows = new QVBoxLayout(m_optionRows);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        m_options->addRow(m_optionRows, false);
        m_addOption = new QPushButton(QStringLiteral("Add option"));
        m_addOption->setObjectName(QStringLiteral("addOptionButton"));
        m_addOption->setFlat(true);
        m_addOption->setCursor(Qt::PointingHandCursor);
        m_addOption->setIcon(Theme::symbolIcon(QStringLiteral("plus.circle"), Theme::tint(palette())));
        m_addOption->setStyleSheet(
            QStringLiteral("QPushButton { text-align: left; border: none; padding: 9px 14px; }"));
        Theme::setTextColor(m_addOption, Theme::tint(palette()));
        connect(m_addOption, &QPushButton::clicked, this, [this] { m_model.addOption(); });
        m_options->addRow(m_addOption, false);
        sections()->addWidget(m_options);
        auto *criteria = new InsetSection(QStringLiteral("Criteria"), this);
        auto *criteriaField = new GrowingTextEdit(QStringLiteral("What matters in the decision?"), 1, 4);
        criteriaField->setObjectName(QStringLiteral("criteriaField"));
        connect(criteriaField, &QPlainTextEdit::textChanged, this,
                [this, criteriaField] { m_model.setCriteria(criteriaField->toPlainText()); });
        criteria->addRow(criteriaField);
        sections()->addWidget(criteria);
        connect(&m_model, &MacWorkflowFormModel::optionsChanged, this, &MacWorkflowFormView::renderOptions);
        // Needs m_optionRows and m_addOption, so it comes after both. It ends in render() before
        // m_fileRows exists, which works because render() looks there only for picked files, and a
        // new form has none.
        renderOptions();
        break;
    }
    }

    // 3. Files.
    m_files = new InsetSection(kind == WorkflowKind::documentReview ? QStringLiteral("Documents (required)")
                                                                    : QStringLiteral("Evidence / sources"),
                               this);
    m_files->setObjectName(QStringLiteral("filesSection"));
    m_files->setFooter(
        QStringLiteral("Files come from this Tovrin's own workspace, matched by exact key \u2014 no basename "
                       "guessing. Up to 12."));
    m_filesButton = new QPushButton;
    m_filesButton->setObjectName(QStringLiteral("filesButton"));
    m_filesButton->setFlat(true);
    m_filesButton->setCursor(Qt::PointingHandCursor);
    m_filesButton->setIcon(Theme::symbolIcon(QStringLiteral("paperclip"), Theme::tint(palette())));
    m_filesButton->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 9px 14px; }"));
    Theme::setTextColor(m_filesButton, Theme::tint(palette()));
    // Sets just the flag; syncPicker() reacts to the change and opens the sheet.
    connect(m_filesButton, &QPushButton::clicked, this, [this] { m_model.setShowFilePicker(true); });
    m_files->addRow(m_filesButton, false);
    // Holds the rows that renderFiles() throws away and rebuilds, while the button above stays in
    // place.
    m_fileRows = new QWidget;
    m_fileRows->setObjectName(QStringLiteral("pickedFiles"));
    auto *fileLayout = new QVBoxLayout(m_fileRows);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    fileLayout->setSpacing(0);
    m_files->rows()->addWidget(m_fileRows);
    sections()->addWidget(m_files);

    // 4. Sources and format.
    auto *sourcesSection = new InsetSection(QStringLiteral("Sources & format"), this);
    auto *sources = new GrowingTextEdit(QStringLiteral("How to use the sources (optional)"), 1, 4);
    sources->setObjectName(QStringLiteral("sourcesField"));
    connect(sources, &QPlainTextEdit::textChanged, this,
            [this, sources] { m_model.setSources(sources->toPlainText()); });
    auto *format = new GrowingTextEdit(QStringLiteral("Output format (optional)"), 1, 4);
    format->setObjectName(QStringLiteral("formatField"));
    connect(format, &QPlainTextEdit::textChanged, this, [this, format] { m_model.setFormat(format->toPlainText()); });
    sourcesSection->addRow(sources);
    sourcesSection->addRow(format);
    sections()->addWidget(sourcesSection);

    // 5. E-mail.
    auto *mail = new InsetSection(QString(), this);
    auto *notify = new ToggleSwitch(QStringLiteral("Email me when it's done"));
    notify->setObjectName(QStringLiteral("notifySwitch"));
    // After the setter has run, the switch takes its position from the model, so the two agree
    // whatever the setter did.
    connect(notify, &ToggleSwitch::switchRequested, this, [this, notify](bool on) {
        m_model.setNotify(on);
        notify->setOn(m_model.notify());
    });
    mail->addRow(notify);
    mail->setFooter(QStringLiteral("Structured assignments run with your Tovrin's existing tools."));
    sections()->addWidget(mail);
    sections()->addStretch(1);

    // Created before the connections because errorMessageChanged is wired straight to it.
    m_alert = formErrorAlert(this, m_model, QStringLiteral("Couldn't start the workflow"));
    connect(&m_model, &MacWorkflowFormModel::changed, this, &MacWorkflowFormView::render);
    connect(&m_model, &MacWorkflowFormModel::submittingChanged, this, &MacWorkflowFormView::render);
    // Picks have a signal of their own, so typing in a text field does not rebuild the file rows.
    connect(&m_model, &MacWorkflowFormModel::pickedChanged, this, &MacWorkflowFormView::renderFiles);
    connect(&m_model, &MacWorkflowFormModel::errorMessageChanged, m_alert, &AlertBinding::sync);
    connect(&m_model, &MacWorkflowFormModel::showFilePickerChanged, this, &MacWorkflowFormView::syncPicker);
    connect(&m_model, &MacWorkflowFormModel::dismissRequested, this, &SheetPage::dismiss);
    // The signals report only later changes, so the first state has to be drawn by hand.
    renderFiles();
    render();
}

MacWorkflowFormView::~MacWorkflowFormView()
{
    // The sheet's callbacks use m_model, which is destroyed right after this body, while child
    // widgets go only later in the base destructor. So an open sheet is deleted here, and
    // disconnected first so that its finished signal cannot reach a view that is being torn down.
    if (m_pickerSheet) {
        m_pickerSheet->disconnect(this);
        delete m_pickerSheet.data();
    }
}

void MacWorkflowFormView::showEvent(QShowEvent *event)
{
    SheetPage::showEvent(event);
    // Runs at every show, not just the first, as does the focus below.
    m_model.appeared();
    if (m_goal && !m_goal->hasFocus())
        m_goal->setFocus();
}

// Brings the widgets in line with the model without rebuilding rows. It runs at every keystroke
// that changes the model, so the steps below write only where something differs.
void MacWorkflowFormView::render()
{
    // submit() makes the same checks again, so the button state is a display of the rule and not
    // its only guard.
    m_start->setEnabled(m_model.canSubmit() && !m_model.submitting());
    setOverlayBusy(m_model.submitting());
    // The combo box exists only when there was a choice of roles at construction.
    if (m_role) {
        const int index = m_role->findData(m_model.roleId());
        // findData() gives -1 when the model's role id is not in the list; the selection then
        // stays as it is.
        if (index >= 0 && index != m_role->currentIndex())
            m_role->setCurrentIndex(index);
    }
    // The "Maps to" pickers list the options as they are now.
    if (m_model.kind() == WorkflowKind::comparison) {
        const QStringList options = m_model.cleanedOptions();
        for (int i = 0; i < m_model.picked().size(); ++i) {
            auto *picker = m_fileRows->findChild<QComboBox *>(QStringLiteral("mapsTo-%1").arg(i));
            if (!picker)
                continue;
            QStringList shown;
            // Starts at 1 because row 0 is the fixed "Any / all", which is not one of the options.
            for (int j = 1; j < picker->count(); ++j)
                shown.append(picker->itemText(j));
            const QString current = m_model.optionOf(m_model.picked().at(i).s3Key);
            // Refilled only when the texts differ, so that edits elsewhere in the form leave the
            // list alone.
            if (shown != options) {
                // clear() and addItem() move the current index; the blocker keeps these steps in
                // between from being signalled.
                QSignalBlocker block(picker);
                picker->clear();
                picker->addItem(QStringLiteral("Any / all"), QString());
                for (const QString &option : options)
                    picker->addItem(option, option);
            }
            // With "Any / all", Red and Blue in the list, a file mapped to Blue gives 2. A text
            // that is not in the list gives -1, which becomes 0, the "Any / all" row.
            const int index = std::max(0, picker->findData(current));
            if (picker->currentIndex() != index) {
                QSignalBlocker block(picker);
                picker->setCurrentIndex(index);
            }
        }
    }
}

// Builds one row for each option from scratch. The handlers capture the row's index, so after an
// option is added or removed the old rows would edit the wrong entry. Text edits do not lead here,
// so the field being typed in survives.
void MacWorkflowFormView::renderOptions()
{
    if (!m_optionRows)
        return;
    clearLayout(m_optionRows->layout());
    const QStringList &options = m_model.options();
    for (int i = 0; i < options.size(); ++i) {
        auto *row = new QWidget(m_optionRows);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(14, 6, 10, 6);
        // The name is left empty here because it depends on the index and is set on the next line.
        QLineEdit *field = plainField(QStringLiteral("Option %1").arg(i + 1), "");
        field->setObjectName(QStringLiteral("option-%1").arg(i));
        field->setParent(row);
        field->setText(options.at(i));
        // textEdited is silent for setText(), so filling a field from the model does not write it
        // back.
        connect(field, &QLineEdit::textEdited, this, [this, i](const QString &t) { m_model.setOption(i, t); });
        layout->addWidget(field, 1);
        // With two rows left, neither has a remove button, in line with the check in
        // removeOption().
        if (m_model.canRemoveOptions()) {
            auto *remove = new QToolButton(row);
            remove->setObjectName(QStringLiteral("removeOption-%1").arg(i));
            remove->setAutoRaise(true);
            remove->setToolTip(QStringLiteral("Remove option"));
            remove->setAccessibleName(QStringLiteral("Remove option"));
            remove->setCursor(Qt::PointingHandCursor);
            remove->setIcon(Theme::symbolIcon(QStringLiteral("minus.circle"),
                                              Theme::systemColor(Theme::SystemColor::red, palette())));
            connect(remove, &QToolButton::clicked, this, [this, i] { m_model.removeOption(i); });
            layout->addWidget(remove);
        }
        m_optionRows->layout()->addWidget(row);
        // Dividers go between rows only: three options get two.
        if (i + 1 < options.size())
            m_optionRows->layout()->addWidget(new RowDivider(m_optionRows));
    }
    m_addOption->setVisible(m_model.canAddOption());
    // The options decide both whether Start is enabled and what the "Maps to" lists offer, so both
    // are refreshed now.
    render();
}

// Rebuilds the rows below the file button from the current picks: name, a warning if the file
// cannot be sent and, in a comparison, the option it maps to.
void MacWorkflowFormView::renderFiles()
{
    m_filesButton->setText(m_model.filesButtonTitle());
    clearLayout(m_fileRows->layout());
    const QList<WorkflowFile> &picked = m_model.picked();
    const QColor orange = Theme::systemColor(Theme::SystemColor::orange, palette());
    for (int i = 0; i < picked.size(); ++i) {
        const WorkflowFile &file = picked.at(i);
        // Each row has its divider above it, since the file button always comes before the first
        // one.
        m_fileRows->layout()->addWidget(new RowDivider(m_fileRows));
        auto *row = new QWidget(m_fileRows);
        row->setObjectName(QStringLiteral("pickedFile-%1").arg(i));
        auto *layout = new QVBoxLayout(row);
        layout->setContentsMargins(14, 8, 14, 8);
        layout->setSpacing(4);
        auto *name = new QLabel(row);
        // A file name is foreign text; as plain text, any markup in it is shown and not
        // interpreted.
        name->setTextFormat(Qt::PlainText);
        name->setFont(Theme::font(Theme::TextStyle::callout));
        // Measured with the label's font, so the font must be set before this line. Eliding in the
        // middle keeps the start of the name and its extension; the tool tip gives the full
        // storage key.
        name->setText(QFontMetrics(name->font()).elidedText(file.filename, Qt::ElideMiddle, 380));
        name->setToolTip(file.s3Key);
        layout->addWidget(name);
        if (!MacWorkflowFormModel::isSendable(file)) {
            auto *warning = new QLabel(QStringLiteral("Can't be sent: no stored version to match"), row);
            warning->setObjectName(QStringLiteral("unsendable-%1").arg(i));
            warning->setFont(Theme::font(Theme::TextStyle::caption));
            Theme::setTextColor(warning, orange);
            layout->addWidget(warning);
        }
        if (m_model.kind() == WorkflowKind::comparison) {
            auto *line = new QHBoxLayout;
            auto *label = new QLabel(QStringLiteral("Maps to"), row);
            label->setFont(Theme::font(Theme::TextStyle::caption));
            Theme::setTextColor(label, Theme::secondary(palette()));
            auto *picker = new QComboBox(row);
            picker->setObjectName(QStringLiteral("mapsTo-%1").arg(i));
            picker->setFont(Theme::font(Theme::TextStyle::caption));
            picker->addItem(QStringLiteral("Any / all"), QString());
            for (const QString &option : m_model.cleanedOptions())
                picker->addItem(option, option);
            picker->setCurrentIndex(std::max(0, picker->findData(m_model.optionOf(file.s3Key))));
            // The key is copied into the handler because file refers into the model's list, which
            // the next pick replaces while the handler still exists.
            connect(picker, &QComboBox::activated, this, [this, picker, key = file.s3Key](int index) {
                m_model.setFileOption(key, picker->itemData(index).toString());
            });
            line->addWidget(label);
            line->addStretch(1);
            line->addWidget(picker);
            layout->addLayout(line);
        }
        m_fileRows->layout()->addWidget(row);
    }
    // The former label was handed to clearLayout() above and will soon be deleted, so the pointer
    // must not keep it.
    m_unsendable = nullptr;
    if (const std::optional<QString> note = m_model.unsendableNote()) {
        m_fileRows->layout()->addWidget(new RowDivider(m_fileRows));
        m_unsendable = new QLabel(*note, m_fileRows);
        m_unsendable->setObjectName(QStringLiteral("unsendableNote"));
        m_unsendable->setTextFormat(Qt::PlainText);
        m_unsendable->setWordWrap(true);
        m_unsendable->setFont(Theme::font(Theme::TextStyle::caption));
        m_unsendable->setContentsMargins(14, 8, 14, 8);
        Theme::setTextColor(m_unsendable, orange);
        m_fileRows->layout()->addWidget(m_unsendable);
    }
    // The picks count towards Start, and a change of role reports its emptied list through
    // pickedChanged() alone.
    render();
}

// Makes the sheet match the model's flag in both directions; calling it when they already agree
// does nothing.
void MacWorkflowFormView::syncPicker()
{
    if (!m_model.showFilePicker()) {
        // The pointer is cleared before close(), so the finished handler below already finds no
        // current sheet.
        if (m_pickerSheet)
            std::exchange(m_pickerSheet, nullptr)->close();
        return;
    }
    if (m_pickerSheet)
        return;
    const std::optional<Role> role = m_model.selectedRole();
    // The picker gets the role and the picks as they are now. Its callback replaces the whole
    // list, so a file unticked there is gone from the form too.
    auto *picker = new MacWorkflowFilePicker(*m_api, role ? role->roleId : QString(), m_model.picked(),
                                             [this](QList<WorkflowFile> files) { m_model.setPicked(std::move(files)); });
    QDialog *sheet = BackgroundSheet::present(this, picker, MacWorkflowFilePicker::sheetSize, "filePickerSheet");
    m_pickerSheet = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // Compared first, so that a late signal from an older sheet does not clear the pointer to
        // a newer one.
        if (m_pickerSheet == sheet)
            m_pickerSheet = nullptr;
        // Needed however the sheet was closed: if the flag stayed true, the next click on the file
        // button would change nothing and no picker would open. The signal leads back into
        // syncPicker(), which finds no sheet and returns.
        m_model.setShowFilePicker(false);
    });
}
