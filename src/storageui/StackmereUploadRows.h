#pragma once

#include "storage/StackmereUploader.h"
#include "ui/Glass.h"
#include "ui/KeyedChildren.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class BusyIndicator;
class ElidedLabel;
class LinearProgressBar;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class ViewClock;
class ViewTask;

// One upload job of the uploader as a row on glass: the state icon, the file's
// name over its status line, the buttons that cancel, retry or dismiss it, the
// progress while bytes are sent, and the error under a stopped job. The row keeps
// no state of its own: every change comes back through the uploader's job list.
// A published job goes away by itself 4 seconds after its row first shows it so.
//
// Object names: "uploadRow"; "uploadRowName", "uploadRowStatus", "uploadRowError",
// "uploadRowProgress", "uploadRowSpinner"; buttons "uploadCancelButton",
// "uploadRetryButton", "uploadSignInButton", "uploadDismissButton".
class StackmereUploadRow : public GlassPanel {
    Q_OBJECT
public:
    using Job = StackmereUploader::Job;
    using JobState = StackmereUploader::JobState;

    enum class Tone { secondary, accent, green, orange };
    struct StateIcon {
        bool spinner = false;  // a small progress indicator instead of a symbol
        QString symbol;
        Tone tone = Tone::secondary;
    };
    enum class Action { cancel, retry, signIn, dismiss };

    static constexpr double autoDismissDelay = 4.0;

    static StateIcon stateIcon(JobState state);
    static QString statusText(const Job &job);
    static Tone statusColor(const Job &job);
    // The prominent button of a rejected or failed job, by its error; none for an
    // interrupted upload (only the dismiss button then).
    static std::optional<Action> primaryAction(const Job &job);
    // The buttons at the row's end, in order.
    static QList<Action> actions(const Job &job);
    static QString actionText(Action action);
    // The error text under a rejected, interrupted or failed job.
    static std::optional<QString> errorText(const Job &job);

    // `clock` times the removal of a published job (the real clock unless given).
    StackmereUploadRow(const Job &job, StackmereUploader &uploader, ViewClock *clock = nullptr,
                       QWidget *parent = nullptr);
    ~StackmereUploadRow() override;

    const Job &job() const { return m_job; }
    void setJob(const Job &job);

private:
    void refresh();
    void act(Action action);
    QColor colorOf(Tone tone) const;

    Job m_job;
    QPointer<StackmereUploader> m_uploader;
    ViewClock *m_clock;
    QLabel *m_icon;
    BusyIndicator *m_spinner;
    ElidedLabel *m_name;
    QLabel *m_status;
    QHBoxLayout *m_actionRow;
    QList<QPushButton *> m_buttons;
    QList<Action> m_shownActions;
    LinearProgressBar *m_progress;
    QLabel *m_error;
    ViewTask *m_autoDismiss;
};

// The uploads of one scope while they run and shortly after: the header "Uploads"
// and one row per job, in the uploader's order; nothing at all without jobs.
//
// Object names: "uploadRows", "uploadRowsHeader".
class StackmereUploadRows : public QWidget {
    Q_OBJECT
public:
    StackmereUploadRows(StackmereUploader &uploader, ViewClock *clock = nullptr, QWidget *parent = nullptr);
    ~StackmereUploadRows() override;

    void setJobs(const QList<StackmereUploader::Job> &jobs);
    const QList<StackmereUploader::Job> &jobs() const { return m_jobs; }
    StackmereUploadRow *row(const QString &jobId) const;

private:
    QPointer<StackmereUploader> m_uploader;
    ViewClock *m_clock;
    QList<StackmereUploader::Job> m_jobs;
    QLabel *m_header;
    QBoxLayout *m_layout;
    std::unique_ptr<KeyedChildren<QString>> m_rows;
};
