// The background-work views against a running dev/fake-console, for looking at them
// under a desktop or Xvfb. It signs in to the fake as a demo user and opens one view:
//
//   background-gallery [screen|detail|schedules|schedule-form|workflow|picker] [options]
//     --console URL        the fake console (default http://127.0.0.1:8765)
//     --filter NAME        screen: all, inProgress, needsAttention or finished
//     --query TEXT         screen: a search text
//     --task ID            detail: the task to open (default sa-1002)
//     --kind KIND          workflow: brief, document_review or comparison
//     --files              workflow: with the Tovrin's files picked
//     --open-detail ID     screen: open a task's detail over it
//     --open-schedules     screen: open the schedules over it
//     --dark               a dark palette

#include "../common/DarkPalette.h"
#include "api/APIClient.h"
#include "api/APITransport.h"
#include "api/AccountClient.h"
#include "api/BackgroundClient.h"
#include "background/BackgroundSheet.h"
#include "background/MacBackgroundWorkView.h"
#include "background/MacScheduleFormView.h"
#include "background/MacSchedulesView.h"
#include "background/MacSubagentDetailView.h"
#include "background/MacWorkflowFilePicker.h"
#include "background/MacWorkflowFormView.h"
#include "ui/NavigationBar.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>

#include <QCoroTask>

#include <cstdio>

namespace {

// Signs in to a console server and opens one background-work view in a sheet over an otherwise
// empty window. main() turns the command line into this struct, then starts run() from inside the
// event loop with the one APIClient that the sign-in and the views share. run() has to finish
// signing in first, because the token it sets and the roles it fetches feed the views; after that
// it picks the page and hands the view to host(). Settings that go through a view's model or
// store, such as a filter or an open detail, are applied once host() has shown the view.
struct Options {
    QString page;
    QString filter;
    // Search text on the screen page, but the prompt of the form on schedule-form.
    QString query;
    QString task;
    // Read by two pages: workflow takes it as the workflow kind, while schedule-form reacts only
    // to the value weekly.
    QString kind;
    bool files = false;
    QString openDetail;
    bool openSchedules = false;
};

// The match is exact and case-sensitive, and everything else, the empty default included, falls
// through to all: finished selects finished, Finished selects all.
BackgroundWorkStore::Filter filterNamed(const QString &name)
{
    if (name == QLatin1String("inProgress"))
        return BackgroundWorkStore::Filter::inProgress;
    if (name == QLatin1String("needsAttention"))
        return BackgroundWorkStore::Filter::needsAttention;
    if (name == QLatin1String("finished"))
        return BackgroundWorkStore::Filter::finished;
    return BackgroundWorkStore::Filter::all;
}

// A stand-in for the main window that presents the view in a sheet with its "Done".
QWidget *host(QWidget *view, const QSize &size)
{
    auto *window = new QWidget;
    window->setWindowTitle(QStringLiteral("Kestrova"));
    // Leaves room around the sheet: a sheet of 500 by 400 gets a window of 660 by 540.
    window->resize(size + QSize(160, 140));
    // Shown before the sheet is presented, so that the sheet opens over a window already on
    // screen.
    window->show();
    BackgroundSheet::present(window, view, size, "gallerySheet");
    return window;
}

// The coroutine owns its copy of options across each co_await, but holds api only by reference, so
// the caller must keep the client alive; main() does, on its stack until exec() returns.
QCoro::Task<> run(APIClient &api, Options options)
{
    const QString email = QStringLiteral("ana@example.com");
    QList<Role> roles;
    try {
        // The order is fixed by the data: verifying the code yields the token, the token must be
        // on the transport before the session is fetched, and the session's customerId selects the
        // workforce.
        co_await api.account().login(email, true);
        const QString token = co_await api.account().verifyTwoFactor(email, QStringLiteral("123456"));
        api.transport().setToken(token);
        const Session session = co_await api.account().fetchSession();
        roles = (co_await api.account().fetchWorkforce(session.customerId)).roles;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "background-gallery: signing in to the fake console failed: %s\n", e.what());
        // Takes effect only while the event loop runs, which is why main() starts this coroutine
        // from a timer.
        QApplication::exit(1);
        co_return;
    }
    // The screen page takes a function instead of a list. This one holds its own copy of the
    // roles, so it stays valid after the coroutine has ended.
    const auto rolesNow = [roles] { return roles; };

    if (options.page == QLatin1String("detail")) {
        auto *view = new MacSubagentDetailView(api, options.task, std::nullopt, [] {});
        // The sheet grows by 40 by 160 and host() adds its own margin, so the window ends up 200
        // by 300 larger than sheetSize.
        host(view, MacSubagentDetailView::sheetSize + QSize(40, 160));
    } else if (options.page == QLatin1String("schedules")) {
        host(new MacSchedulesView(api, roles), MacSchedulesView::sheetSize + QSize(0, 140));
    } else if (options.page == QLatin1String("schedule-form")) {
        auto *form = new MacScheduleFormView(api, roles, [] {});
        host(form, MacScheduleFormView::sheetSize + QSize(0, 80));
        if (options.query.size()) {
            form->model().setPrompt(options.query);
        }
        if (options.kind == QLatin1String("weekly"))
            form->model().setCadence(QStringLiteral("weekly"));
    } else if (options.page == QLatin1String("workflow")) {
        // An unknown kind does not stop the page; it opens as a brief.
        const WorkflowKind kind = workflowKindFromRaw(options.kind).value_or(WorkflowKind::brief);
        auto *form = new MacWorkflowFormView(api, kind, roles,
                                             [](QString id) { std::printf("started %s\n", qPrintable(id)); });
        host(form, MacWorkflowFormView::sheetSize + QSize(0, 240));
        if (options.files) {
            // Called before roleId() is read below, since that id decides which role's files are
            // requested.
            form->model().appeared();
            const WorkflowFilesResponse offer = co_await api.background().fetchWorkflowFiles(form->model().roleId());
            QList<WorkflowFile> picked = offer.files.value_or(QList<WorkflowFile>());
            // Up to five files for a document review and three for the other kinds. mid() stops at
            // the end of the list, so an offer of two picks both and a missing list picks none.
            form->model().setPicked(picked.mid(0, kind == WorkflowKind::documentReview ? 5 : 3));
        }
    } else if (options.page == QLatin1String("picker")) {
        // Without roles the id is empty and the picker still opens. With a role id of r1 the key
        // below becomes r1/reports/Q1 report.pdf.
        const QString role = roles.isEmpty() ? QString() : roles.first().roleId;
        WorkflowFile kept;
        kept.filename = QStringLiteral("Q1 report.pdf");
        kept.s3Key = role + QStringLiteral("/reports/Q1 report.pdf");
        host(new MacWorkflowFilePicker(api, role, {kept}, [](QList<WorkflowFile>) {}),
             MacWorkflowFilePicker::sheetSize + QSize(0, 80));
    } else {
        // Reached by screen and by any page name not matched above.
        auto *view = new MacBackgroundWorkView(api, rolesNow);
        auto *done = new QPushButton(QStringLiteral("Done"));
        view->navigationBar()->addLeading(done);
        QWidget *window = host(view, MacBackgroundWorkView::sheetSize + QSize(60, 240));
        QObject::connect(done, &QPushButton::clicked, view, &SheetPage::dismiss);
        Q_UNUSED(window);
        view->store().setFilter(filterNamed(options.filter));
        if (!options.query.isEmpty())
            view->store().setQuery(options.query);
        if (!options.openDetail.isEmpty() || options.openSchedules) {
            // Awaited so that the loop below searches a loaded list. An id that matches no task
            // opens nothing.
            co_await view->store().load();
            if (options.openSchedules)
                view->model().setShowSchedules(true);
            for (const Subagent &task : view->store().subagents())
                if (task.id == options.openDetail)
                    view->model().setOpenSubagent(task);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("page"),
                                 QStringLiteral("screen, detail, schedules, schedule-form, workflow or picker"));
    const QCommandLineOption console(QStringLiteral("console"), QStringLiteral("Fake console address."),
                                     QStringLiteral("url"), QStringLiteral("http://127.0.0.1:8765"));
    const QCommandLineOption filter(QStringLiteral("filter"), QStringLiteral("Filter."), QStringLiteral("name"));
    const QCommandLineOption query(QStringLiteral("query"), QStringLiteral("Search text."), QStringLiteral("text"));
    const QCommandLineOption task(QStringLiteral("task"), QStringLiteral("Task id."), QStringLiteral("id"),
                                  QStringLiteral("sa-1002"));
    const QCommandLineOption kind(QStringLiteral("kind"), QStringLiteral("Workflow kind."), QStringLiteral("kind"),
                                  QStringLiteral("brief"));
    const QCommandLineOption files(QStringLiteral("files"), QStringLiteral("Pick files."));
    const QCommandLineOption openDetail(QStringLiteral("open-detail"), QStringLiteral("Open a detail."),
                                        QStringLiteral("id"));
    const QCommandLineOption openSchedules(QStringLiteral("open-schedules"), QStringLiteral("Open the schedules."));
    const QCommandLineOption dark(QStringLiteral("dark"), QStringLiteral("Dark palette."));
    parser.addOptions({console, filter, query, task, kind, files, openDetail, openSchedules, dark});
    parser.addHelpOption();
    // Ends the process itself on --help or an unknown option, so the code below sees only options
    // declared above.
    parser.process(app);
    // Set before any view exists, so that colours read while a view is built are already the dark
    // ones.
    if (parser.isSet(dark))
        QApplication::setPalette(galleryDarkPalette());

    Options options;
    options.page = parser.positionalArguments().value(0, QStringLiteral("screen"));
    options.filter = parser.value(filter);
    options.query = parser.value(query);
    options.task = parser.value(task);
    options.kind = parser.value(kind);
    options.files = parser.isSet(files);
    options.openDetail = parser.value(openDetail);
    options.openSchedules = parser.isSet(openSchedules);

    APIClient api{QUrl(parser.value(console)), {QStringLiteral("127.0.0.1")}};
    // The zero timer fires once exec() is running, so run() can end the program with an exit code.
    // The lambda copies options because it is gone before the coroutine ends, and detach() lets
    // the task go on with nobody awaiting it.
    QTimer::singleShot(0, [&api, options] { detach(run(api, options)); });
    return app.exec();
}
