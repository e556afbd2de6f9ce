/*
 * Shows upload jobs as rows that mirror the uploader's job list. StackmereUploadRows takes the
 * whole list in setJobs and matches rows to job ids; a StackmereUploadRow keeps a copy of its job,
 * and refresh turns that copy into icon, status, buttons, progress and error through static
 * functions that depend only on their arguments. A click goes through act to the uploader or, for
 * signing in, to a notice; the row isn't changed there but waits for the next setJob. A timed task
 * keyed by the job's state dismisses a published job.
 */
#include "storageui/StackmereUploadRows.h"

#include "base/Notices.h"
#include "ui/ElidedLabel.h"
#include "ui/LinearProgressBar.h"
#include "files/StackmereFileHelpers.h"
#include "ui/AdaptiveButtonStyle.h"
#include "ui/BusyIndicator.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"
#include "ui/ViewClock.h"
#include "ui/ViewTask.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

using Theme::TextStyle;
using JobState = StackmereUploader::JobState;
using Kind = StackmereError::Kind;

namespace {

constexpr int kInset = 12;

QPushButton *smallButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFont(Theme::font(TextStyle::caption, QFont::DemiBold));
    button->setCursor(Qt::PointingHandCursor);
    // Fixed in both directions, so that in a narrow row the stretching text column gives way and
    // not the buttons.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

}  // namespace

// The spinner states carry an empty symbol: refresh hides the icon label for them and asks for no
// pixmap.
StackmereUploadRow::StateIcon StackmereUploadRow::stateIcon(JobState state)
{
    switch (state) {
    case JobState::preparing:
    case JobState::verifying:
        return {true, {}, Tone::secondary};
    case JobState::uploading:
        return {false, QStringLiteral("arrow.up.circle"), Tone::accent};
    case JobState::published:
        return {false, QStringLiteral("checkmark.circle.fill"), Tone::green};
    case JobState::rejected:
    case JobState::failed:
        return {false, QStringLiteral("exclamationmark.triangle.fill"), Tone::orange};
    case JobState::cancelled:
        return {false, QStringLiteral("xmark.circle"), Tone::secondary};
    case JobState::interrupted:
        return {false, QStringLiteral("bolt.slash"), Tone::orange};
    }
    // The switch has no default, so a compiler can warn about a state that is added later and not
    // handled here.
    return {};
}

QString StackmereUploadRow::statusText(const Job &job)
{
    switch (job.state) {
    case JobState::preparing:
        return QStringLiteral("Preparing\u2026");
    case JobState::uploading: {
        // Rounded down: 0.999 is 99 %, not yet 100.
        const double scaled = std::isfinite(job.progress) ? job.progress * 100.0 : 0.0;
        // The finite check above is needed because casting NaN to an integer is undefined. A
        // progress of 0.426 gives 42, 1.2 is clamped to 100 and -0.1 to 0.
        const qint64 percent = qint64(std::floor(std::clamp(scaled, 0.0, 100.0)));
        const QString uploading = QStringLiteral("Uploading ") + QString::number(percent) + QLatin1Char('%');
        // A size of 0 or less is left out, and the line then starts with "Uploading 42%".
        if (job.size >= 1)
            return fileSizeText(job.size) + QStringLiteral(" \u00B7 ") + uploading;
        return uploading;
    }
    case JobState::verifying:
        // An error doesn't stop a verifying job. The job has neither buttons nor an error line in
        // this state, so the problem is told in the status itself, which statusColor turns orange.
        if (!job.error)
            return QStringLiteral("Verifying\u2026");
        return QStringLiteral("Verifying \u2014 ")
               + job.error->errorDescription().value_or(QStringLiteral("checking status"));
    case JobState::published:
        return QStringLiteral("Published");
    case JobState::rejected:
        return QStringLiteral("Rejected");
    case JobState::cancelled:
        return QStringLiteral("Cancelled");
    case JobState::interrupted:
        return QStringLiteral("Interrupted");
    case JobState::failed:
        return QStringLiteral("Upload failed");
    }
    return {};
}

StackmereUploadRow::Tone StackmereUploadRow::statusColor(const Job &job)
{
    switch (job.state) {
    case JobState::verifying:
        return job.error ? Tone::orange : Tone::secondary;
    case JobState::published:
        return Tone::green;
    case JobState::rejected:
    case JobState::interrupted:
    case JobState::failed:
        return Tone::orange;
    case JobState::preparing:
    case JobState::uploading:
    case JobState::cancelled:
        break;
    }
    return Tone::secondary;
}

// Expects a rejected or failed job; actions asks for no other. A job that stopped without a
// recorded error still gets Retry. With an unauthorized error the row ends up with Sign In and
// Dismiss, with uploadInterrupted just with Dismiss.
std::optional<StackmereUploadRow::Action> StackmereUploadRow::primaryAction(const Job &job)
{
    if (!job.error)
        return Action::retry;
    switch (job.error->kind()) {
    case Kind::unauthorized:
        return Action::signIn;
    case Kind::uploadInterrupted:
        return std::nullopt;
    default:
        return Action::retry;
    }
}

// The order is the order on screen. Equal lists also matter: going from preparing to uploading
// gives the same list with Cancel, so refresh leaves that button in place.
QList<StackmereUploadRow::Action> StackmereUploadRow::actions(const Job &job)
{
    switch (job.state) {
    case JobState::preparing:
    case JobState::uploading:
        return {Action::cancel};
    case JobState::verifying:
        return {};
    case JobState::published:
    case JobState::cancelled:
    case JobState::interrupted:
        return {Action::dismiss};
    case JobState::rejected:
    case JobState::failed:
        if (const std::optional<Action> primary = primaryAction(job))
            return {*primary, Action::dismiss};
        return {Action::dismiss};
    }
    return {};
}

QString StackmereUploadRow::actionText(Action action)
{
    switch (action) {
    case Action::cancel:
        return QStringLiteral("Cancel");
    case Action::retry:
        return QStringLiteral("Retry");
    case Action::signIn:
        return QStringLiteral("Sign In");
    case Action::dismiss:
        return QStringLiteral("Dismiss");
    }
    return {};
}

// The result is either nullopt or a text that isn't empty, so refresh can show the error label
// whenever there is a value without leaving a blank line.
std::optional<QString> StackmereUploadRow::errorText(const Job &job)
{
    if (job.state != JobState::rejected && job.state != JobState::interrupted && job.state != JobState::failed)
        return std::nullopt;
    if (!job.error)
        return std::nullopt;
    const std::optional<QString> text = job.error->errorDescription();
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

StackmereUploadRow::StackmereUploadRow(const Job &job, StackmereUploader &uploader, ViewClock *clock, QWidget *parent)
    : GlassPanel(16, parent)
    , m_job(job)
    , m_uploader(&uploader)
    , m_clock(clock ? clock : &ViewClock::system())
{
    setObjectName(QStringLiteral("uploadRow"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    column->setSpacing(8);

    auto *line = new QHBoxLayout;
    line->setSpacing(10);
    // Icon and spinner share a frame of fixed width, and one of them is visible at a time, so the
    // texts don't shift sideways when the state changes.
    auto *iconFrame = new QWidget(this);
    iconFrame->setFixedWidth(30);
    auto *iconBox = new QHBoxLayout(iconFrame);
    iconBox->setContentsMargins(0, 0, 0, 0);
    m_icon = new QLabel(iconFrame);
    m_icon->setAlignment(Qt::AlignCenter);
    iconBox->addWidget(m_icon, 0, Qt::AlignCenter);
    m_spinner = new BusyIndicator(BusyIndicator::ControlSize::small, QColor(), iconFrame);
    m_spinner->setObjectName(QStringLiteral("uploadRowSpinner"));
    iconBox->addWidget(m_spinner, 0, Qt::AlignCenter);
    line->addWidget(iconFrame);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_name = new ElidedLabel(this);
    m_name->setObjectName(QStringLiteral("uploadRowName"));
    m_name->setFont(Theme::font(TextStyle::subheadline));
    // Cutting in the middle keeps both the start and the extension of a long file name readable.
    m_name->setElideMode(Qt::ElideMiddle);
    texts->addWidget(m_name);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("uploadRowStatus"));
    // The status can contain an error's description; without this, QLabel would guess the format
    // and might render tags in it.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(Theme::font(TextStyle::caption2));
    m_status->setWordWrap(true);
    // Room for two lines and 2 pixels more: a line spacing of 14 gives 30. A longer status is cut
    // off instead of stretching the row.
    m_status->setMaximumHeight(2 * QFontMetrics(m_status->font()).lineSpacing() + 2);
    texts->addWidget(m_status);
    line->addLayout(texts, 1);
    m_actionRow = new QHBoxLayout;
    m_actionRow->setSpacing(6);
    line->addLayout(m_actionRow);
    column->addLayout(line);

    m_progress = new LinearProgressBar(this);
    m_progress->setObjectName(QStringLiteral("uploadRowProgress"));
    column->addWidget(m_progress);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("uploadRowError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setFont(Theme::font(TextStyle::caption2));
    m_error->setWordWrap(true);
    column->addWidget(m_error);

    // Keyed by the job's state: a published job goes 4 seconds after its row shows it so.
    QPointer<StackmereUploadRow> self(this);
    m_autoDismiss = new ViewTask(this, [self](CancelToken token) -> QCoro::Task<> {
        if (!self || self->m_job.state != JobState::published)
            co_return;
        // Taken before the wait and used after it, so the job that gets dismissed is the one that
        // was published, even if setJob has replaced m_job meanwhile.
        const QString id = self->m_job.id;
        ViewClock *rowClock = self->m_clock;
        co_await rowClock->sleep(autoDismissDelay, token);
        // Row and uploader can both disappear during the wait, so they are checked again before
        // they are used.
        if (token.isCancelled() || !self || !self->m_uploader)
            co_return;
        self->m_uploader->dismiss(id);
    });
    // Comes last, because refresh uses the widgets made above and sets the key of m_autoDismiss.
    refresh();
}

StackmereUploadRow::~StackmereUploadRow()
{
    // Cancels while the row's members still exist, so a wait in progress ends without dismissing
    // the job.
    m_autoDismiss->cancel();
}

void StackmereUploadRow::setJob(const Job &job)
{
    // An unchanged job ends here, so the progress of one upload doesn't make the other rows redraw
    // their icons.
    if (job == m_job)
        return;
    m_job = job;
    refresh();
}

// The static functions deal in tones; the colour is found only here, since it depends on this
// widget's palette.
QColor StackmereUploadRow::colorOf(Tone tone) const
{
    switch (tone) {
    case Tone::secondary:
        return Theme::secondary(palette());
    case Tone::accent:
        return Theme::tint(palette());
    case Tone::green:
        return Theme::systemColor(Theme::SystemColor::green, palette());
    case Tone::orange:
        return Theme::systemColor(Theme::SystemColor::orange, palette());
    }
    return Theme::secondary(palette());
}

void StackmereUploadRow::refresh()
{
    const StateIcon icon = stateIcon(m_job.state);
    m_spinner->setVisible(icon.spinner);
    m_icon->setVisible(!icon.spinner);
    if (!icon.spinner) {
        const int size = Theme::symbolSize(TextStyle::title3);
        m_icon->setPixmap(Symbols::pixmap(icon.symbol, size, colorOf(icon.tone), devicePixelRatioF()));
    }
    m_name->setText(m_job.filename);
    m_status->setText(statusText(m_job));
    Theme::setTextColor(m_status, colorOf(statusColor(m_job)));

    const QList<Action> wanted = actions(m_job);
    // Buttons are rebuilt only when the actions differ. A progress report leaves them alone, so a
    // press that is under way isn't lost.
    if (wanted != m_shownActions) {
        // Later, not now: the change may come from a click on one of these very buttons.
        for (QPushButton *old : std::as_const(m_buttons)) {
            // Hidden at once, because deleteLater keeps the old button until control returns to
            // the event loop, and it would stand beside the new ones till then.
            old->hide();
            old->deleteLater();
        }
        m_buttons.clear();
        for (const Action action : wanted) {
            QPushButton *button = nullptr;
            switch (action) {
            case Action::dismiss:
                // Dismiss is a bare cross, so its text goes into the tooltip and the accessible
                // name, where a screen reader finds it.
                button = smallButton(QString(), this);
                button->setObjectName(QStringLiteral("uploadDismissButton"));
                button->setIcon(Symbols::icon(QStringLiteral("xmark"), palette().color(QPalette::ButtonText)));
                button->setToolTip(actionText(action));
                button->setAccessibleName(actionText(action));
                break;
            case Action::cancel:
                button = smallButton(actionText(action), this);
                button->setObjectName(QStringLiteral("uploadCancelButton"));
                break;
            case Action::retry:
            case Action::signIn:
                button = smallButton(actionText(action), this);
                button->setObjectName(action == Action::retry ? QStringLiteral("uploadRetryButton")
                                                              : QStringLiteral("uploadSignInButton"));
                adaptiveButtonStyle(button, true);
                break;
            }
            // Only the action is captured. The job is read in act, so a button that is kept across
            // setJob works on the row's current job.
            connect(button, &QPushButton::clicked, this, [this, action] { act(action); });
            m_actionRow->addWidget(button);
            button->show();
            m_buttons.append(button);
        }
        m_shownActions = wanted;
    }

    m_progress->setVisible(m_job.state == JobState::uploading);
    m_progress->setValue(m_job.progress);
    const std::optional<QString> error = errorText(m_job);
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
    Theme::setTextColor(m_error, Theme::secondary(palette()));
    // Set on each refresh, but the key is the state alone, so further updates of a published job
    // don't start its 4 seconds again.
    m_autoDismiss->setKey(int(m_job.state));
}

void StackmereUploadRow::act(Action action)
{
    if (!m_uploader)
        return;
    // Every change comes back through the uploader's job list.
    const QString id = m_job.id;
    // The id is a copy and not a reference into m_job, so the uploader may report back and replace
    // m_job while the call below is still running.
    switch (action) {
    case Action::cancel:
        m_uploader->cancel(id);
        break;
    case Action::retry:
        m_uploader->retry(id);
        break;
    case Action::dismiss:
        m_uploader->dismiss(id);
        break;
    case Action::signIn:
        // Signing in leaves the job as it is; the row goes on showing the error until the uploader
        // reports a change.
        Notices::shared().postUnauthorized();
        break;
    }
}

StackmereUploadRows::StackmereUploadRows(StackmereUploader &uploader, ViewClock *clock, QWidget *parent)
    : QWidget(parent)
    , m_uploader(&uploader)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("uploadRows"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(10);
    m_header = new QLabel(QStringLiteral("Uploads"), this);
    m_header->setObjectName(QStringLiteral("uploadRowsHeader"));
    m_header->setFont(Theme::font(TextStyle::caption, QFont::DemiBold));
    Theme::setTextColor(m_header, Theme::secondary(palette()));
    m_layout->addWidget(m_header);
    m_rows = std::make_unique<KeyedChildren<QString>>(static_cast<QBoxLayout *>(m_layout), 1);
    // Hidden until setJobs brings a job, so the header doesn't stand above an empty list.
    setVisible(false);
}

StackmereUploadRows::~StackmereUploadRows() = default;

void StackmereUploadRows::setJobs(const QList<StackmereUploader::Job> &jobs)
{
    m_jobs = jobs;
    QList<QString> ids;
    QHash<QString, StackmereUploader::Job> byId;
    for (const StackmereUploader::Job &job : jobs) {
        // Rows are keyed by id, so an id may occur once; the first job with it wins. Jobs a, b, a
        // give two rows.
        if (byId.contains(job.id))
            continue;
        ids.append(job.id);
        byId.insert(job.id, job);
    }
    // Both callbacks hold byId by reference and so may run only during this call. The first makes
    // the row for a new id, the second hands an existing row its current job.
    m_rows->reconcile(
        ids,
        [this, &byId](const QString &id) -> QWidget * {
            auto *row = new StackmereUploadRow(byId.value(id), *m_uploader, m_clock, this);
            // A child added to a parent that is already on screen stays hidden until it is shown.
            row->show();
            return row;
        },
        [&byId](QWidget *widget, const QString &id) {
            // The cast holds because the callback above makes nothing but StackmereUploadRow
            // widgets.
            static_cast<StackmereUploadRow *>(widget)->setJob(byId.value(id));
        });
    setVisible(!jobs.isEmpty());
}

StackmereUploadRow *StackmereUploadRows::row(const QString &jobId) const
{
    return static_cast<StackmereUploadRow *>(m_rows->widget(jobId));
}
