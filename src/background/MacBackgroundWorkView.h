#pragma once

#include "background/MacBackgroundWorkModel.h"
#include "background/SheetPage.h"

#include <QPointer>

#include <functional>
#include <memory>

class AppState;
class BGEmpty;
class BusyIndicator;
class PaintedRowList;
class QDialog;
class QLabel;
class QLineEdit;
class QWidget;
class ViewTask;
class ViewClock;
class InsetSection;

// The background-work screen: an introduction, the three workflow starters, the
// status filters with their counts, and the filtered, searchable task list that
// refreshes live; the doors to the schedules, the workflow forms and a task's detail.
//
// The main window opens it in a sheet of its own (at least 520 × 600) with its own
// "Done" button, and makes a new one each time, so every opening starts with a fresh
// store:
//
//     auto *view = new MacBackgroundWorkView(app);
//     auto *sheet = BackgroundSheet::present(window, view, MacBackgroundWorkView::sheetSize, "backgroundWorkSheet");
//     view->navigationBar()->addLeading(doneButton);   // the main window's "Done"
//
// While shown it follows the server's events; hidden, it stops.
//
// Object names: "backgroundIntro", starter buttons "starter-brief",
// "starter-document_review", "starter-comparison", "listHeader", "listProgress",
// filter chips "chip-all", "chip-inProgress", "chip-needsAttention", "chip-finished",
// "loadError", "taskList", "tasksEmpty", toolbar "schedulesButton", "refreshButton",
// the search field "searchField"; sheets "workflowSheet", "detailSheet", "schedulesSheet".
class MacBackgroundWorkView : public SheetPage {
    Q_OBJECT
public:
    static inline const QSize sheetSize{520, 600};

    explicit MacBackgroundWorkView(AppState &app, QWidget *parent = nullptr);
    // The same with the console client and the user's Tovrins given directly.
    MacBackgroundWorkView(APIClient &api, std::function<QList<Role>()> roles, ViewClock *clock = nullptr,
                          QWidget *parent = nullptr);
    ~MacBackgroundWorkView() override;

    MacBackgroundWorkModel &model() { return m_model; }
    BackgroundWorkStore &store() { return m_model.store(); }

    // The tasks the list shows now, in order.
    QList<Subagent> shownTasks() const { return m_rows; }
    PaintedRowList *taskList() const { return m_list; }
    // The open sheets, if any.
    QDialog *workflowSheet() const { return m_workflowSheet; }
    QDialog *detailSheet() const { return m_detailSheet; }
    QDialog *schedulesSheet() const { return m_schedulesSheet; }

    // The time that rows' relative times are measured against (now by default).
    void setNow(std::function<QDateTime()> now) { m_now = std::move(now); }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void build();
    void refreshList();
    void refreshChips();
    void refreshHeader();
    void syncWorkflowSheet();
    void syncDetailSheet();
    void syncSchedulesSheet();

    MacBackgroundWorkModel m_model;
    std::function<QDateTime()> m_now;
    QList<Subagent> m_rows;
    // Per shown row: its height key, and how long its preview is.
    QStringList m_keys;
    QList<qsizetype> m_previewLengths;
    QLabel *m_header = nullptr;
    BusyIndicator *m_progress = nullptr;
    QList<QWidget *> m_chips;
    QWidget *m_error = nullptr;
    QLabel *m_errorText = nullptr;
    InsetSection *m_tasks = nullptr;
    PaintedRowList *m_list = nullptr;
    BGEmpty *m_empty = nullptr;
    QLineEdit *m_search = nullptr;
    ViewTask *m_firstLoad = nullptr;
    QPointer<QDialog> m_workflowSheet;
    QPointer<QDialog> m_detailSheet;
    QPointer<QDialog> m_schedulesSheet;
};
