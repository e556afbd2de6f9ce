/*
 * Shows the schedules of a MacSchedulesModel as a column of sections and turns clicks into calls
 * on that model. Data flows one way: a row's callback or a button changes the model, the model's
 * signals run render() or syncForm(), and these bring the widgets in line with it. The
 * new-schedule sheet follows the same path, with the model's showCreate flag deciding whether it
 * is open and m_formSheet holding the open one. The load runs through a ViewTask, whose token is
 * passed on to the fetch.
 */
#include "background/MacSchedulesView.h"

#include "background/BGEmpty.h"
#include "background/BackgroundSheet.h"
#include "ui/InsetSection.h"
#include "background/MacScheduleFormView.h"
#include "background/MacScheduleRow.h"
#include "ui/NavigationBar.h"
#include "ui/AlertBinding.h"
#include "ui/KeyedChildren.h"
#include "ui/ViewTask.h"

#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

MacSchedulesView::MacSchedulesView(APIClient &api, QList<Role> roles, QWidget *parent)
    : SheetPage(QStringLiteral("Scheduled"), parent)
    , m_model(api, std::move(roles))
{
    setObjectName(QStringLiteral("schedulesView"));
    setMinimumSize(480, 560);
    QPushButton *done = navigationBar()->addCancelButton(QStringLiteral("Done"), "doneButton");
    connect(done, &QPushButton::clicked, this, &SheetPage::dismiss);
    QToolButton *add = navigationBar()->addSymbolButton(QStringLiteral("plus"), QStringLiteral("New schedule"),
                                                        "addScheduleButton");
    connect(add, &QToolButton::clicked, this, [this] { m_model.setShowCreate(true); });

    m_empty = new BGEmpty(QStringLiteral("No schedules yet"),
                          QStringLiteral("Create a recurring run and your Tovrin will do it on a cadence."), this);
    m_empty->setObjectName(QStringLiteral("schedulesEmpty"));
    sections()->addWidget(m_empty);
    // The schedule sections get a container with a layout of its own. KeyedChildren is given that
    // layout in render(), apart from the empty state and the closing stretch, which are not keyed
    // by a schedule.
    m_rows = new QWidget(this);
    m_rows->setObjectName(QStringLiteral("scheduleSections"));
    auto *rowsLayout = new QVBoxLayout(m_rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(14);
    sections()->addWidget(m_rows);
    sections()->addStretch(1);

    m_alert = new AlertBinding(
        this, [this] { return m_model.errorMessage().has_value(); }, [this] { m_model.setErrorMessage(std::nullopt); },
        [this] {
            return AlertBinding::Content{QStringLiteral("Something went wrong"),
                                         m_model.errorMessage().value_or(QString()),
                                         {{QStringLiteral("OK"), QMessageBox::RejectRole, {}}}};
        },
        this);
    connect(&m_model, &MacSchedulesModel::jobsChanged, this, &MacSchedulesView::render);
    connect(&m_model, &MacSchedulesModel::loadingChanged, this, &MacSchedulesView::render);
    connect(&m_model, &MacSchedulesModel::errorMessageChanged, m_alert, &AlertBinding::sync);
    connect(&m_model, &MacSchedulesModel::showCreateChanged, this, &MacSchedulesView::syncForm);
    // Every showing loads again.
    m_load = new ViewTask(this, [this](CancelToken token) -> QCoro::Task<> { co_await m_model.load(token); });
    render();
}

MacSchedulesView::~MacSchedulesView()
{
    // The form's callback and the finished handler both use this view and its model, so an open
    // sheet has to go before the members do. Disconnecting first keeps the finished handler from
    // running on a half-destroyed view.
    if (m_formSheet) {
        m_formSheet->disconnect(this);
        delete m_formSheet.data();
    }
}

void MacSchedulesView::render()
{
    m_empty->setVisible(m_model.showsEmpty());
    setOverlayBusy(m_model.showsProgress());
    // One section per schedule, kept by its identifier and updated in place.
    auto *layout = static_cast<QVBoxLayout *>(m_rows->layout());
    QList<QString> ids;
    // Both lambdas passed to reconcile() below hold this map by reference, so they may only run
    // during that call. Callbacks that outlive it capture the identifier by value instead.
    QHash<QString, ScheduledJob> byId;
    for (const ScheduledJob &job : m_model.jobs()) {
        ids.append(job.jobId);
        byId.insert(job.jobId, job);
    }
    if (!m_keyed)
        m_keyed = std::make_unique<KeyedChildren<QString>>(layout);
    m_keyed->reconcile(
        ids,
        [this, &byId](const QString &id) -> QWidget * {
            auto *section = new InsetSection(QString(), m_rows);
            const ScheduledJob job = byId.value(id);
            auto *row = new MacScheduleRow(
                job,
                [this, id](bool on) {
                    // The job is looked up again at the time of the click, since a reload may have
                    // replaced the one the row was built from. If the schedule has left the list
                    // by then, nothing is sent.
                    for (const ScheduledJob &j : m_model.jobs())
                        if (j.jobId == id)
                            m_model.setEnabled(j, on);
                },
                [this, id](bool on) {
                    for (const ScheduledJob &j : m_model.jobs())
                        if (j.jobId == id)
                            m_model.setEmail(j, on);
                },
                [this, id] {
                    for (const ScheduledJob &j : m_model.jobs())
                        if (j.jobId == id)
                            m_model.deleteJob(j);
                },
                section->card());
            section->addRow(row);
            return section;
        },
        [&byId](QWidget *widget, const QString &id) {
            if (auto *row = widget->findChild<MacScheduleRow *>())
                row->setJob(byId.value(id));
        });
}

// Brings the sheet in line with showCreate(). It can be re-entered from the finished handler
// below, so each path settles m_formSheet before it does anything that emits a signal.
void MacSchedulesView::syncForm()
{
    if (!m_model.showCreate()) {
        // The pointer is cleared before close(), which emits finished: the handler then finds no
        // match in m_formSheet, and its setShowCreate(false) changes nothing because the flag is
        // already false.
        if (m_formSheet)
            std::exchange(m_formSheet, nullptr)->close();
        return;
    }
    if (m_formSheet)
        return;
    auto *form = new MacScheduleFormView(m_model.api(), m_model.roles(), [this] { m_model.created(); });
    QDialog *sheet = BackgroundSheet::present(this, form, MacScheduleFormView::sheetSize, "scheduleFormSheet");
    m_formSheet = sheet;
    // Covers a sheet closed by the user. m_formSheet is cleared first because setShowCreate(false)
    // leads straight back into syncForm(), which would otherwise call close() on the sheet that is
    // just finishing.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_formSheet == sheet)
            m_formSheet = nullptr;
        m_model.setShowCreate(false);
    });
}
