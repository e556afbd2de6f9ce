// The storage window's rules without pixels: scope, tabs and counts, the list
// area's states, the quota, uploads and every file action.

#include "support/StorageViewFixture.h"

#include "files/StackmereDragItem.h"
#include "files/StackmereFileHelpers.h"
#include "files/StackmereSavePanel.h"
#include "storageui/StackmereViewModel.h"
#include "records/LocalFiles.h"

#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace storageui_test;
using Model = StackmereViewModel;
using Tab = Model::FileTab;
using Area = Model::ListArea;
using Action = Model::FileAction;
using Kind = StackmereError::Kind;

namespace {

// Runs StackmereViewModel without a window and checks the state it exposes, such as list area,
// tabs, quota, failure, toast and preparing count, along with the requests it sends. A typical
// test binds an account, queues answers on the fake console, drives the model and compares.
// Several answers queued on one route serve successive requests, and a held answer keeps its
// request in flight until releaseHeld(), which lets the states in between be seen. The upload
// tests near the end add real files on disk and hold the begin request, so that their jobs stay in
// the uploader while they are examined.
StackmereFile fileWith(const QString &name, const std::optional<QString> &visibility)
{
    StackmereFile f = storedFile(name);
    f.visibilityRaw = visibility;
    return f;
}

class StorageViewModelTest : public StorageViewFixture {
protected:
    // Built on the first call, so a test can bind an account and queue answers beforehand. A test
    // that needs the model to witness an earlier event has to call this before that event.
    Model &model()
    {
        if (!m_model)
            m_model = std::make_unique<Model>(*app);
        return *m_model;
    }
    // Drops the model before the fixture's own members are destroyed, since it was built on the
    // fixture's app.
    void TearDown() override { m_model.reset(); }

    std::unique_ptr<Model> m_model;
};

}  // namespace

TEST_F(StorageViewModelTest, WithoutAnAccountThereIsNothingToLoad)
{
    EXPECT_FALSE(model().scope());
    EXPECT_EQ(model().listArea(), Area::signIn);
    EXPECT_FALSE(model().refreshEnabled());
    EXPECT_FALSE(model().showsRoleHint());
    EXPECT_FALSE(model().showsQuotaBar());
    EXPECT_EQ(model().visibleTabs(), (QList<Tab>{Tab::mine, Tab::shared, Tab::legacy}));
    // The refresh is run to its end, so the empty request log below shows that it gave up by
    // itself and not that it was still waiting to send.
    runSync(model().refresh(QStringLiteral("toolbar-refresh")));
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(StorageViewModelTest, WithoutATovrinTheAccountScopeLoadsAndUploadsAskForOne)
{
    // Binds the account with no role selected: a scope exists, but its roleId is empty. Loading
    // then uses the account route, while the three ways of adding files raise the hint.
    bind(false);
    ASSERT_TRUE(model().scope());
    EXPECT_TRUE(model().scope()->roleId.isEmpty());
    EXPECT_TRUE(model().showsRoleHint());
    EXPECT_FALSE(model().showsQuotaBar());
    EXPECT_EQ(model().tabEmptyState(Tab::mine).message,
              QStringLiteral("Select a Tovrin in the sidebar to upload files, or they'll appear here when your Tovrin "
                             "saves them."));
    fake.on("GET", kAccountConfig).json(200, configWith({}));
    runSync(model().refresh(QStringLiteral("appear-or-scope")));
    EXPECT_EQ(requestCount("GET", kAccountConfig), 1);

    model().addFiles();
    EXPECT_TRUE(model().showRoleHint());
    EXPECT_FALSE(model().showFileImporter());
    // The hint is lowered after each attempt, so the next check can pass only if that way raised
    // it anew.
    model().setShowRoleHint(false);
    model().photoLibrary();
    EXPECT_TRUE(model().showRoleHint());
    EXPECT_FALSE(model().showPhotoPicker());
    model().setShowRoleHint(false);
    // The drop is refused before a job is made, so it does not matter whether this path can be
    // read.
    EXPECT_FALSE(model().handleDrop({QUrl::fromLocalFile(QStringLiteral("/etc/hostname"))}));
    EXPECT_TRUE(model().showRoleHint());
    EXPECT_TRUE(uploader.jobs().isEmpty());
}

TEST_F(StorageViewModelTest, TabsSplitByExactVisibilityAndOtherComesAndGoes)
{
    bind();
    // Three answers for the three loads below: seven files, then one private file, then a private
    // file and one with an unlisted visibility.
    fake.on("GET", kConfig)
        .json(200, configWith({fileWith("a.txt", "private"), fileWith("b.txt", "shared"), fileWith("c.txt", "legacy"),
                               fileWith("d.txt", "unknown"), fileWith("e.txt", std::nullopt),
                               fileWith("f.txt", "Private"), fileWith("g.txt", "team")}))
        .json(200, configWith({fileWith("a.txt", "private")}))
        .json(200, configWith({fileWith("a.txt", "private"), fileWith("x.txt", "weird")}));
    load();
    const Model::GroupedFiles groups = model().groupedFiles();
    EXPECT_EQ(groups.mine.size(), 1);
    EXPECT_EQ(groups.shared.size(), 1);
    EXPECT_EQ(groups.legacy.size(), 1);
    // The four are "unknown", the missing value, "Private" and "team". The capital P is enough to
    // keep f.txt out of mine, because the comparison is exact.
    EXPECT_EQ(groups.other.size(), 4);
    EXPECT_EQ(model().visibleTabs().size(), 4);
    EXPECT_EQ(Model::tabLabel(Tab::other, 4), QStringLiteral("Other (4)"));
    EXPECT_EQ(Model::tabLabel(Tab::shared, 1), QStringLiteral("Shared with me (1)"));

    // The chosen tab and the one in effect are separate. When the second load leaves Other empty,
    // tab() keeps the choice while effectiveTab() falls back to mine. When the third load brings
    // x.txt, the choice takes effect again without a new click.
    model().setTab(Tab::other);
    load();
    EXPECT_EQ(model().tab(), Tab::other);
    EXPECT_EQ(model().effectiveTab(), Tab::mine);
    EXPECT_EQ(model().visibleTabs().size(), 3);
    load();
    EXPECT_EQ(model().effectiveTab(), Tab::other);
}

TEST_F(StorageViewModelTest, ListAreaPrecedence)
{
    bind();
    // A first load still running, nothing to show: loading.
    fake.on("GET", kConfig).reply(FakeAnswer::json(200, configWith({})).held());
    // The task is kept and not awaited, because its answer is held: waiting for it here would not
    // end. It is awaited below, after releaseHeld().
    auto running = store.refresh(scopeOf(), QStringLiteral("test"));
    ASSERT_TRUE(fake.waitForRequests(1));
    ASSERT_TRUE(model().isLoading());
    EXPECT_EQ(model().listArea(), Area::loading);
    EXPECT_FALSE(model().refreshEnabled());
    // With an upload job the list shows instead (with its row).
    StackmereUploader::Job job;
    job.id = QStringLiteral("local-x");
    job.scope = scopeOf();
    job.filename = QStringLiteral("up.txt");
    // Puts a job straight into the uploader, with no file behind it. It has the shown scope, and
    // that alone turns the area from loading to list while the request is still running.
    uploader.setJobs({job});
    EXPECT_EQ(model().listArea(), Area::list);
    // Before the first load ends, an empty tab shows nothing.
    EXPECT_FALSE(model().showsTabEmptyState());
    uploader.setJobs({});
    fake.releaseHeld();
    // The first load ends with no files and no error, and the job is gone. That is the case in
    // which the tab may say it is empty.
    runSync(std::move(running));
    EXPECT_EQ(model().listArea(), Area::list);
    EXPECT_TRUE(model().showsTabEmptyState());

    // A failed first load with nothing to show: the whole-pane error, on the other Tovrin.
    fake.on("GET", kConfig).json(503, "{}");
    // role-1 has loaded once by now, so a failure there would keep its list. Switching to role-2
    // gives a scope with no earlier load, which the whole-pane error needs.
    select(QStringLiteral("role-2"));
    load(QStringLiteral("role-2"));
    EXPECT_EQ(model().listArea(), Area::loadError);
    EXPECT_EQ(Model::errorAction(*model().scopeState().error), Model::ErrorAction::retry);
    // The pane already shows the error, so the banner stays away and the same failure is not
    // reported twice.
    EXPECT_FALSE(model().banner());
}

TEST_F(StorageViewModelTest, AFailedRefreshKeepsTheListUnderTheBanner)
{
    bind();
    // The first load gets the list and the second the 503, so the failure arrives with a file
    // already shown.
    fake.on("GET", kConfig).json(200, configWith({storedFile("a.txt")})).json(503, "{}");
    load();
    load();
    EXPECT_EQ(model().listArea(), Area::list);
    EXPECT_EQ(model().groupedFiles().mine.size(), 1);
    const std::optional<Model::Banner> banner = model().banner();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->title, QStringLiteral("Couldn't refresh your files"));
    EXPECT_EQ(banner->lastList, QStringLiteral("Showing the last list we loaded."));
    EXPECT_EQ(banner->action, Model::ErrorAction::retry);
    // With an error no tab shows its empty state.
    EXPECT_FALSE(model().showsTabEmptyState());

    // Loaded once with no files, then failing: no "last list" line.
    fake.on("GET", kConfig).json(200, configWith({})).json(403, "{}");
    // Starts from a scope without a list. On role-1 the file loaded earlier would still be there
    // and the "last list" line would be right.
    select(QStringLiteral("role-2"));
    load(QStringLiteral("role-2"));
    load(QStringLiteral("role-2"));
    ASSERT_TRUE(model().banner());
    EXPECT_FALSE(model().banner()->lastList);
    // The action follows the error and not the place it is shown in: this 403 offers a refresh,
    // while the 503 above offered a retry.
    EXPECT_EQ(model().banner()->action, Model::ErrorAction::refresh);
}

TEST_F(StorageViewModelTest, ErrorActionsByCase)
{
    const struct {
        StackmereError error;
        Model::ErrorAction action;
    } cases[] = {
        {StackmereError::unauthorized(), Model::ErrorAction::signIn},
        {StackmereError::forbidden(), Model::ErrorAction::refresh},
        {StackmereError::notFound(), Model::ErrorAction::refresh},
        {StackmereError::conflict(), Model::ErrorAction::refresh},
        {StackmereError::gone(), Model::ErrorAction::refresh},
        {StackmereError::unavailable(), Model::ErrorAction::retry},
        {StackmereError::decoding(QStringLiteral("x")), Model::ErrorAction::retry},
        {StackmereError::transport(QStringLiteral("x")), Model::ErrorAction::retry},
        {StackmereError::rateLimited(), Model::ErrorAction::retry},
        {StackmereError::uploadInterrupted(), Model::ErrorAction::retry},
        {StackmereError::tooLarge(), Model::ErrorAction::none},
        {StackmereError::quotaExceeded(1, 2, 3), Model::ErrorAction::none},
        {StackmereError::invalid(), Model::ErrorAction::none},
        {StackmereError::uploadRejected(), Model::ErrorAction::none},
        {StackmereError::roleRequired(), Model::ErrorAction::none},
        {StackmereError::uploadCancelled(), Model::ErrorAction::none},
        {StackmereError::cancelled(), Model::ErrorAction::none},
    };
    // The kind is printed as a number on a mismatch, since the rows of the table carry no name of
    // their own.
    for (const auto &c : cases)
        EXPECT_EQ(Model::errorAction(c.error), c.action) << int(c.error.kind());

    bind();
    // Sign-in ends in the fixture's unauthorized notice and retry in one new list request. The
    // model is called directly here, with no failed load before it.
    model().performErrorAction(Model::ErrorAction::signIn);
    EXPECT_EQ(unauthorizedNotices, 1);
    model().performErrorAction(Model::ErrorAction::retry);
    ASSERT_TRUE(fake.waitForRequests(1));
    EXPECT_EQ(requestCount("GET", kConfig), 1);
}

TEST_F(StorageViewModelTest, QuotaBarFromPercentOrBytes)
{
    // The expected texts hold formatted sizes such as "1 kB", which depend on the default locale.
    // The C locale makes them the same on every machine, and the system's is put back at the end.
    QLocale::setDefault(QLocale::c());
    const auto quota = [](qint64 used, qint64 limit, std::optional<double> percent = std::nullopt) {
        SMQuota q;
        q.usedBytes = used;
        q.limitBytes = limit;
        q.percent = percent;
        return q;
    };
    // A given percent beats the bytes: 10 of 1000 with 250.0 fills the bar, though the bytes alone
    // make 0.01. Results are held between 0 and 1, so 5000 of 1000 gives 1.0 and -50 gives 0.0
    // with "0 bytes" in the text. A limit of 0 gives an empty bar in place of a division. The
    // cases place the orange mark above 0.89 and no higher than 0.95.
    const struct {
        SMQuota quota;
        double fraction;
        bool orange;
        QString text;
    } cases[] = {
        {quota(950, 1000, 95.0), 0.95, true, QStringLiteral("Using 950 bytes of 1 kB")},
        {quota(500, 0), 0.0, false, QStringLiteral("Using 500 bytes of 0 bytes")},
        {quota(5000, 1000), 1.0, true, QStringLiteral("Using 5 kB of 1 kB")},
        {quota(-50, 1000), 0.0, false, QStringLiteral("Using 0 bytes of 1 kB")},
        {quota(10, 1000, -4.0), 0.0, false, QStringLiteral("Using 10 bytes of 1 kB")},
        {quota(10, 1000, 250.0), 1.0, true, QStringLiteral("Using 10 bytes of 1 kB")},
        {quota(890, 1000), 0.89, false, QStringLiteral("Using 890 bytes of 1 kB")},
    };
    for (const auto &c : cases) {
        const Model::QuotaBar bar = Model::quotaBar(c.quota);
        EXPECT_NEAR(bar.fraction, c.fraction, 1e-9) << c.text.toStdString();
        EXPECT_EQ(bar.nearlyFull, c.orange) << c.text.toStdString();
        EXPECT_EQ(bar.text, c.text);
    }
    // Ready-made texts win over the numbers: the bytes say 1 of 2, yet the line shows the two
    // strings as they came.
    SMQuota human = quota(1, 2);
    human.usedHuman = QStringLiteral("1.2 GB");
    human.limitHuman = QStringLiteral("10 GB");
    EXPECT_EQ(Model::quotaBar(human).text, QStringLiteral("Using 1.2 GB of 10 GB"));
    QLocale::setDefault(QLocale::system());
}

TEST_F(StorageViewModelTest, QuotaFollowsTheLoadsOfTheShownTovrinOnly)
{
    bind();
    // Makes the model before the load, so that it is there when the load completes and can fetch
    // the quota in response.
    model();
    // A completed load of the shown Tovrin fetches its quota.
    load();
    // The quota comes by a request of its own after the list, so it may not have arrived when
    // load() returns.
    ASSERT_TRUE(waitUntil([&] { return model().quota().has_value(); }));
    EXPECT_EQ(model().quota()->usedBytes, 1000);
    EXPECT_EQ(model().quotaScopeKey(), StackmereStore::scopeKey(scopeOf()));
    EXPECT_TRUE(model().showsQuotaBar());

    // Another Tovrin while a quota request runs: the first one's answer never shows.
    QList<qint64> shown;
    // Records each value the model announces, with -1 for a cleared quota. Looking at the final
    // value alone would miss a stale answer that showed for a moment.
    QObject::connect(&model(), &Model::quotaChanged, &context,
                     [&] { shown.append(model().quota() ? model().quota()->usedBytes : -1); });
    fake.on("GET", kQuota)
        .reply(FakeAnswer::json(200, R"({"used_bytes":1,"limit_bytes":10})").held())
        .json(200, R"({"used_bytes":3,"limit_bytes":10})");
    auto first = model().loadQuota();
    // The load above made the first quota request, so this is the second, the one whose answer is
    // held. It has to be under way before the role changes.
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", kQuota) == 2; }));
    select(QStringLiteral("role-2"));
    // The old quota is cleared at the switch itself, before the new answer is in, so role-1's
    // figures do not stand under role-2.
    EXPECT_FALSE(model().quota());
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", kQuota) == 3; }));
    // Released only after role-2's request has gone out, so role-1's answer of 1 byte arrives
    // late. The model must drop it and end with 3.
    fake.releaseHeld();
    runSync(std::move(first));
    ASSERT_TRUE(waitUntil([&] { return model().quota().has_value(); }));
    EXPECT_EQ(model().quota()->usedBytes, 3);
    EXPECT_FALSE(shown.contains(1));
    EXPECT_EQ(fake.requestsTo("GET", kQuota).last().queryItems().queryItemValue(QStringLiteral("role_id")),
              QStringLiteral("role-2"));

    // A failed quota request changes nothing.
    fake.on("GET", kQuota).json(500, "{}");
    runSync(model().loadQuota());
    EXPECT_EQ(model().quota()->usedBytes, 3);
}

TEST_F(StorageViewModelTest, RowMarks)
{
    bind();
    const StackmereFile a = storedFile("a.txt");
    const StackmereFile b = storedFile("b.txt");
    // The pointer moves from A to B, B's enter arriving before A's exit.
    model().trackHover(true, a);
    model().trackHover(true, b);
    // A's late exit must not clear the mark, which belongs to B by now. An exit counts only when
    // it names the file that is currently hovered.
    model().trackHover(false, a);
    EXPECT_EQ(model().hoveredFileId(), b.id());
    model().trackHover(false, b);
    EXPECT_FALSE(model().hoveredFileId());

    // Both answers are held, so the download and the delete overlap and two rows are busy at once.
    // Each file is marked by its own action.
    fake.on("GET", kDownload).reply(FakeAnswer(200, "x").held());
    model().openFile(a);
    EXPECT_TRUE(model().isRowBusy(a));
    EXPECT_FALSE(model().isRowBusy(b));
    fake.on("POST", kDelete).reply(FakeAnswer::json(200, "{}").held());
    auto deleting = model().deleteFile(b);
    EXPECT_TRUE(model().isRowBusy(b));
    // Both requests must have reached the fake before the release, one for the download and one
    // for the delete, so that both have an answer waiting.
    ASSERT_TRUE(fake.waitForRequests(2));
    fake.releaseHeld();
    runSync(std::move(deleting));
    // openFile() hands back no task to await, so the end of the download has to be polled for.
    ASSERT_TRUE(waitUntil([&] { return !model().isRowBusy(a) && !model().isRowBusy(b); }));
}

TEST_F(StorageViewModelTest, ActionsFollowTheCapabilities)
{
    StackmereFile bare = storedFile("Deck.DOCX");
    // The three capabilities are absent here, which is different from false. Absent must still
    // mean not allowed, so share, link and delete are missing from both the quick actions and the
    // menu.
    bare.canShare.reset();
    bare.canDelete.reset();
    bare.canExternalLink.reset();
    QList<Action> quick;
    for (const auto &a : model().quickActions(bare))
        quick.append(a.action);
    EXPECT_EQ(quick, (QList<Action>{Action::open, Action::save}));
    QStringList menu;
    for (const auto &item : model().fileActionsMenu(bare))
        menu.append(item.label);
    // The name ends in .DOCX in capitals and still gets the PDF preview, so the extension is
    // matched without regard to case. notes.txt below does not get it.
    EXPECT_EQ(menu, (QStringList{"Open", "Save\u2026", "Preview as PDF", "Stage in Chat"}));

    // Just sharing is switched on here; the stored file already comes with external link and
    // delete, as the expected lists show.
    StackmereFile full = storedFile("notes.txt");
    full.canShare = true;
    quick.clear();
    QStringList helps;
    for (const auto &a : model().quickActions(full)) {
        quick.append(a.action);
        helps.append(a.help);
    }
    EXPECT_EQ(quick,
              (QList<Action>{Action::open, Action::save, Action::share, Action::externalLink, Action::deleteFile}));
    EXPECT_EQ(helps, (QStringList{"Open", "Save\u2026", "Share with teammate\u2026", "Create external link\u2026",
                                  "Delete\u2026"}));
    const QList<Model::MenuItem> items = model().fileActionsMenu(full);
    menu.clear();
    for (const auto &item : items)
        menu.append(item.label);
    EXPECT_EQ(menu, (QStringList{"Open", "Save\u2026", "Stage in Chat", "Share with Teammate\u2026",
                                 "Create External Link\u2026", "Delete\u2026"}));
    EXPECT_TRUE(items.last().destructive);
    EXPECT_TRUE(items.last().dividerBefore);

    StackmereFile loose = storedFile("a.pptx");
    // Without the key there is nothing for the chat to refer to. The item is then disabled and not
    // left out.
    loose.s3Key.reset();
    for (const auto &item : model().fileActionsMenu(loose)) {
        if (item.action == Action::stageInChat) {
            EXPECT_FALSE(item.enabled);
        }
    }
}

TEST_F(StorageViewModelTest, StageInChatAttachesByReferenceAndShowsTheChat)
{
    bind();
    // Starts from the files tab, so that ending on the chat tab is a change made by the action.
    app->setSelectedTab(AppState::Tab::files);
    model().perform(Action::stageInChat, storedFile("a.txt"));
    EXPECT_EQ(app->selectedTab(), AppState::Tab::chat);
    EXPECT_EQ(app->chatStore().viewModel(tovrin("role-1", "Ledger"))->attachments().size(), 1);
    // An empty request log is the proof that the attachment is a reference: nothing was downloaded
    // or uploaded to stage the file.
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(StorageViewModelTest, CreatingALinkCopiesItAndNamesItsExpiry)
{
    bind();
    // Fixes the model's now at 15:00 so that expiry times can be worked out. With 900 seconds the
    // link ends at 15:15, with 60 at 15:01.
    model().setClock([] { return QDateTime(QDate(2025, 3, 6), QTime(15, 0)); });
    fake.on("POST", kLink)
        .json(200, R"({"url":"https://files.example/l/abc"})")
        .json(200,
              R"({"url":"https://files.example/l/def","filename":"Renamed.pdf","expires_in":60,"expires_at":"soon"})");
    runSync(model().createLink(storedFile("q1.pdf")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://files.example/l/abc"));
    ASSERT_TRUE(model().linkCreated());
    // The first answer holds nothing but the address. The name then comes from the file, and the
    // lifetime falls back to 900 seconds.
    EXPECT_EQ(model().linkCreated()->filename, QStringLiteral("q1.pdf"));
    EXPECT_EQ(model().linkCreated()->expiresIn, 900);
    EXPECT_EQ(model().linkExpiryText(*model().linkCreated()), QLocale().toString(QTime(15, 15), QLocale::ShortFormat));
    EXPECT_FALSE(model().busyFileId());

    runSync(model().createLink(storedFile("q1.pdf")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://files.example/l/def"));
    EXPECT_EQ(model().linkCreated()->filename, QStringLiteral("Renamed.pdf"));
    // An expiry that does not parse falls back to now plus the lifetime.
    EXPECT_EQ(model().linkExpiryText(*model().linkCreated()), QLocale().toString(QTime(15, 1), QLocale::ShortFormat));
    EXPECT_EQ(model().linkCreatedMessage(*model().linkCreated()),
              QStringLiteral("Anyone with the link can open Renamed.pdf until ")
                  + QLocale().toString(QTime(15, 1), QLocale::ShortFormat)
                  + QStringLiteral(". It can't be recalled. The link is on your clipboard."));

    // The server's expiry is the one named; past today it carries its date.
    const QDateTime weekLater = QDateTime(QDate(2025, 3, 13), QTime(14, 59, 57)).toUTC();
    // Both times are made in local time and sent as UTC, so the model has to convert them back
    // before it formats them. One goes out with milliseconds and one without, and both forms must
    // parse.
    const QDateTime laterToday = QDateTime(QDate(2025, 3, 6), QTime(18, 30)).toUTC();
    const struct {
        QString expiresAt;
        QString shown;
    } expiries[] = {
        {weekLater.toString(Qt::ISODate), QLocale().toString(QDate(2025, 3, 13), QLocale::ShortFormat) + QLatin1Char(' ')
                                              + QLocale().toString(QTime(14, 59, 57), QLocale::ShortFormat)},
        {laterToday.toString(Qt::ISODateWithMs), QLocale().toString(QTime(18, 30), QLocale::ShortFormat)},
    };
    for (const auto &expiry : expiries) {
        fake.on("POST", kLink)
            .json(200, compact({{"url", "https://files.example/l/w"},
                                {"expires_in", 604800},
                                {"expires_at", expiry.expiresAt}}));
        // The lifetime of 604800 seconds is sent with both expiries. For the one at 18:30 it
        // disagrees with the time, and the time given by the server is what must be shown.
        runSync(model().createLink(storedFile("q1.pdf")));
        ASSERT_TRUE(model().linkCreated());
        EXPECT_EQ(model().linkExpiryText(*model().linkCreated()), expiry.shown) << expiry.expiresAt.toStdString();
    }

    fake.on("POST", kLink).json(503, "{}");
    runSync(model().createLink(storedFile("q1.pdf")));
    ASSERT_TRUE(model().failure());
    EXPECT_EQ(model().failure()->title, QStringLiteral("Couldn't create a link for q1.pdf"));
    ASSERT_TRUE(model().failure()->retry);
    model().failure()->retry();
    // Two links at first, two from the expiry table, one that failed and one from the retry: 2 + 2
    // + 1 + 1 = 6.
    ASSERT_TRUE(waitUntil([&] { return requestCount("POST", kLink) == 6; }));
}

TEST_F(StorageViewModelTest, DeleteSendsTheRevisionAndRefreshes)
{
    bind();
    fake.on("POST", kDelete).json(200, R"({"success":true})");
    const StackmereFile file = storedFile("old.txt");
    runSync(model().deleteFile(file));
    const QJsonObject sent = fake.requestsTo("POST", kDelete).at(0).json();
    // The revision is the one storedFile() gives its files. Sending it lets the server refuse a
    // delete of a file that has changed since it was listed, as the conflict test below plays out.
    EXPECT_EQ(sent.value("expected_revision").toInteger(), 7);
    EXPECT_EQ(sent.value("file_id").toString(), file.fileId);
    EXPECT_EQ(model().toast(), QStringLiteral("Deleted old.txt"));
    // No list request was made before the delete, so this single one is the refresh that follows
    // it.
    EXPECT_EQ(requestCount("GET", kConfig), 1);
    EXPECT_FALSE(model().busyFileId());
}

TEST_F(StorageViewModelTest, ADeleteOfAChangedFileRefreshesFirstAndOffersNoRetry)
{
    bind();
    fake.on("POST", kDelete).json(409, R"({"error":"revision mismatch"})");
    QStringList order;
    // Requests and the failure signal go into one list, so their order can be compared. Quota
    // requests are left out because a completed load sends one by itself, and it could land
    // anywhere in the sequence.
    QObject::connect(&fake, &FakeConsole::requestLogged, &context, [&](const FakeRequest &r) {
        if (r.path != kQuota)
            order.append(QString::fromLatin1(r.path));
    });
    QObject::connect(&model(), &Model::failureChanged, &context, [&] { order.append(QStringLiteral("failure")); });
    runSync(model().deleteFile(storedFile("old.txt")));
    // The list is fetched again before the alert appears, so the file is already up to date when
    // the user is told to look at it.
    EXPECT_EQ(order, (QStringList{QString::fromLatin1(kDelete), QString::fromLatin1(kConfig), "failure"}));
    ASSERT_TRUE(model().failure());
    EXPECT_EQ(model().failure()->title, QStringLiteral("Couldn't delete old.txt"));
    EXPECT_EQ(model().failure()->error.kind(), Kind::conflict);
    EXPECT_EQ(model().failure()->error.errorDescription(),
              QStringLiteral("This file changed \u2014 review it and try again."));
    // A retry would repeat the delete with the old revision and could not succeed, so the alert
    // does not offer one.
    EXPECT_FALSE(model().failure()->retry);
    EXPECT_FALSE(model().toast());
}

TEST_F(StorageViewModelTest, AFailedDeleteRetriesWithoutAsking)
{
    bind();
    // The first attempt fails with a 503 and the retry gets the 200.
    fake.on("POST", kDelete).json(503, "{}").json(200, "{}");
    runSync(model().deleteFile(storedFile("old.txt")));
    ASSERT_TRUE(model().failure());
    EXPECT_EQ(model().failure()->error.kind(), Kind::unavailable);
    model().failure()->retry();
    ASSERT_TRUE(waitUntil([&] { return model().toast() == QStringLiteral("Deleted old.txt"); }));
    EXPECT_EQ(requestCount("POST", kDelete), 2);
    // The retry goes straight to the request. A set target would mean that the user was being
    // asked to confirm a second time.
    EXPECT_FALSE(model().deleteTarget());
    // Nothing was deleted the user did not ask for: one file, twice.
    for (const FakeRequest &r : fake.requestsTo("POST", kDelete))
        EXPECT_EQ(r.json().value("file_id").toString(), QStringLiteral("fid-old.txt"));
}

TEST_F(StorageViewModelTest, SavingGoesThroughTheDownloadAndThePanel)
{
    bind();
    QTemporaryDir disk;
    // Stands for the user's answer in the panel: empty means that the panel was cancelled. The
    // chooser reads it at each call, so assigning to it changes the answer for the next save.
    std::optional<QString> choice;
    int asked = 0;
    StackmereSavePanel::ScopedChooser chooser([&](QString, QWidget *) -> QCoro::Task<std::optional<QString>> {
        ++asked;
        std::optional<QString> chosen = choice;
        co_return chosen;
    });

    // The download fails: its own title, and no panel.
    fake.on("GET", kDownload).json(404, "{}");
    runSync(model().saveFile(storedFile("q1.pdf")));
    ASSERT_TRUE(model().failure());
    EXPECT_EQ(model().failure()->title, QStringLiteral("Couldn't download q1.pdf"));
    // The panel comes after the download, so a failed download must not ask the user for a place
    // to save.
    EXPECT_EQ(asked, 0);
    // Clears the first failure, so that the check after the next save speaks for that save alone.
    model().setFailure(std::nullopt);

    fake.on("GET", kDownload).reply(FakeAnswer(200, "pdf bytes"));
    runSync(model().saveFile(storedFile("q1.pdf")));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(model().failure());
    // The panel was asked and cancelled. That is no error, and nothing was saved, so neither an
    // alert nor a toast appears.
    EXPECT_FALSE(model().toast());

    choice = disk.filePath(QStringLiteral("Quarter one.pdf"));
    runSync(model().saveFile(storedFile("q1.pdf")));
    // The toast uses the name picked in the panel. The failure further down uses the file's own
    // name, q1.pdf, because nothing exists under the picked one.
    EXPECT_EQ(model().toast(), QStringLiteral("Saved Quarter one.pdf"));
    EXPECT_EQ(readAll(*choice), "pdf bytes");

    // The folder does not exist, so the download succeeds and the writing fails. That must give
    // the save title and not the download one.
    choice = disk.filePath(QStringLiteral("missing-folder/x.pdf"));
    runSync(model().saveFile(storedFile("q1.pdf")));
    ASSERT_TRUE(model().failure());
    EXPECT_EQ(model().failure()->title, QStringLiteral("Couldn't save q1.pdf"));
    EXPECT_EQ(model().failure()->error.errorDescription(),
              QStringLiteral("The file couldn't be written there. Pick another location and try again."));
}

TEST_F(StorageViewModelTest, ThePreviewersReportsBecomeTheWindowsOwn)
{
    bind();
    fake.on("GET", kDownload).json(503, "{}").reply(FakeAnswer(200, "text"));
    model().openFile(storedFile("a.txt"));
    ASSERT_TRUE(waitUntil([&] { return model().failure().has_value(); }));
    EXPECT_EQ(model().failure()->title, QStringLiteral("Couldn't open a.txt"));
    // The model takes the error over and clears it in the previewer, so one failure is not shown
    // by both.
    EXPECT_FALSE(model().previewer().error());
    // The second queued answer is a 200, so the same open now succeeds and leaves a preview.
    model().failure()->retry();
    ASSERT_TRUE(waitUntil([&] { return model().previewer().previewURL().has_value(); }));

    fake.on("GET", "/api/stackmere/convert-pdf").json(500, "{}");
    // The second argument asks for the PDF form. Its conversion is answered with a 500, and the
    // user gets a note in a toast, which is again moved out of the previewer.
    model().openFile(storedFile("b.txt"), true);
    ASSERT_TRUE(waitUntil([&] { return model().toast().has_value(); }));
    EXPECT_EQ(model().toast(), StackmerePreviewer::pdfFallbackNote);
    EXPECT_FALSE(model().previewer().toast());
}

TEST_F(StorageViewModelTest, DragCarriesTheReferenceOnlyForAFileWithOne)
{
    bind();
    const StackmereFile file = storedFile("reports/q1.pdf");
    // The returned drag item belongs to the caller, which is why the test takes it into a
    // unique_ptr.
    std::unique_ptr<QMimeData> drag(model().dragItem(file));
    EXPECT_TRUE(drag->hasFormat(smfileType()));
    EXPECT_EQ(QString::fromUtf8(drag->data(smfileType())), *dragPayloadJSON(file));
    EXPECT_TRUE(drag->hasFormat(QStringLiteral("text/uri-list")));
    // The suggested name loses both the folder and the extension: "reports/q1.pdf" becomes "q1".
    EXPECT_EQ(static_cast<StackmereDragItem *>(drag.get())->suggestedName(), QStringLiteral("q1"));
    EXPECT_EQ(app->pendingStageFile(), file);

    StackmereFile loose = storedFile("loose.txt");
    loose.bucket.reset();
    std::unique_ptr<QMimeData> looseDrag(model().dragItem(loose));
    EXPECT_FALSE(looseDrag->hasFormat(smfileType()));
    EXPECT_TRUE(looseDrag->hasFormat(QStringLiteral("text/uri-list")));
    // Starting a drag without a reference leaves the pending file as it was, so this is still the
    // file of the first drag.
    EXPECT_EQ(app->pendingStageFile(), file);

    // The file itself is fetched only when the receiver asks.
    fake.on("GET", kDownload).reply(FakeAnswer(200, "report"));
    EXPECT_EQ(requestCount("GET", kDownload), 0);
    // Asking for the urls is what starts the download. The call returns when the file is on disk,
    // since its content is read right after.
    const QList<QUrl> urls = drag->urls();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(readAll(urls.first().toLocalFile()), "report");
    EXPECT_EQ(requestCount("GET", kDownload), 1);
}

// ----- uploads

class UploadFlowTest : public StorageViewModelTest {
protected:
    void SetUp() override
    {
        // The begin request is held, so a job that reaches the uploader stays there as unfinished
        // and can be counted. The tests that upload release it at their end.
        ASSERT_TRUE(picked.isValid());
        bind();
        fake.on("POST", kBegin).reply(FakeAnswer::json(200, "{}").held());
    }
    // Each call writes into a new numbered folder, so two picked files can have the same name and
    // still be different files.
    QString pick(const QString &name, const QByteArray &bytes = "some bytes")
    {
        const QString folder = picked.filePath(QString::number(++m_folders));
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + name;
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }
    QStringList stagedFolders(const QList<StackmereUploader::Job> &jobs)
    {
        QStringList folders;
        for (const StackmereUploader::Job &job : jobs)
            folders.append(job.id);
        return folders;
    }

    QTemporaryDir picked;
    int m_folders = 0;
};

TEST_F(UploadFlowTest, DroppedFilesAreStagedAndEnqueuedWithTheirOwnNames)
{
    QStringList labels;
    // Notes the label at each change and skips repeats, because the preparing state may be over by
    // the time the test looks again.
    QObject::connect(&model(), &Model::uploadsChanged, &context, [&] {
        const QString text = model().uploadsMenuLabel().text;
        if (labels.isEmpty() || labels.last() != text)
            labels.append(text);
    });
    // One name holds a colon, which must be replaced on disk but kept for the upload. The other
    // two are equal and have an extension without a known type.
    const QList<QUrl> drop{QUrl::fromLocalFile(pick(QStringLiteral("a:b.txt"))),
                           QUrl::fromLocalFile(pick(QStringLiteral("data.weirdext"))),
                           QUrl::fromLocalFile(pick(QStringLiteral("data.weirdext")))};
    // Earlier runs in this process may have left staged copies; only new ones count.
    const auto stagedFiles = [] {
        QSet<QString> found;
        QDirIterator it(StackmereUploader::stagingRoot(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(QStringLiteral(".txt")) || path.endsWith(QStringLiteral(".weirdext")))
                found.insert(path);
        }
        return found;
    };
    // Taken before the drop, so that subtracting it later leaves just the copies made by this
    // test.
    const QSet<QString> before = stagedFiles();
    EXPECT_EQ(model().uploadsMenuLabel().text, QStringLiteral("File Uploads"));
    EXPECT_TRUE(model().handleDrop(drop));
    // The count is already 3 when handleDrop() returns. The copying goes on afterwards, which is
    // why the jobs are waited for.
    EXPECT_EQ(model().preparingCount(), 3);
    EXPECT_EQ(model().uploadsMenuLabel().text, QStringLiteral("Preparing 3\u2026"));
    ASSERT_TRUE(waitUntil([&] { return uploader.jobs().size() == 3 && model().preparingCount() == 0; }));
    EXPECT_EQ(model().uploadsMenuLabel().text, QStringLiteral("Uploading 3\u2026"));
    EXPECT_TRUE(labels.contains(QStringLiteral("Preparing 3\u2026")));

    QStringList names;
    QStringList types;
    for (const StackmereUploader::Job &job : uploader.jobs()) {
        names.append(job.filename);
        types.append(job.contentType);
    }
    // The copies may finish in a different order from the drop, so the names are sorted before
    // they are compared.
    names.sort();
    EXPECT_EQ(names, (QStringList{"a:b.txt", "data.weirdext", "data.weirdext"}));
    EXPECT_TRUE(types.contains(QStringLiteral("text/plain")));
    EXPECT_EQ(types.count(QStringLiteral("application/octet-stream")), 2);

    // Staged under the safe name, each in a folder of its own.
    const QSet<QString> staged = stagedFiles() - before;
    EXPECT_TRUE(std::any_of(staged.begin(), staged.end(),
                            [](const QString &p) { return p.endsWith(QStringLiteral("/a_b.txt")); }));
    QSet<QString> folders;
    for (const QString &p : staged)
        if (p.endsWith(QStringLiteral("data.weirdext")))
            folders.insert(QFileInfo(p).absolutePath());
    // Two folders for the two equal names: in a shared folder the second copy would have landed on
    // the first.
    EXPECT_EQ(folders.size(), 2);
    fake.releaseHeld();
}

TEST_F(UploadFlowTest, AFileThatCannotBeReadIsReportedAndNotEnqueued)
{
    // The drop is accepted because the URL is a local file. That it does not exist comes out
    // later, when it is read, so the error arrives as a failure and not as a false result.
    EXPECT_TRUE(model().handleDrop({QUrl::fromLocalFile(picked.filePath(QStringLiteral("vanished.txt")))}));
    ASSERT_TRUE(waitUntil([&] { return model().failure().has_value(); }));
    EXPECT_EQ(model().failure()->title, QStringLiteral("Couldn't read vanished.txt"));
    EXPECT_EQ(model().failure()->error.errorDescription(),
              QStringLiteral("The file couldn't be read. Try picking it again."));
    EXPECT_FALSE(model().failure()->retry);
    EXPECT_TRUE(uploader.jobs().isEmpty());
    // The count must come down for a failed file too, or the menu would go on saying that
    // something is being prepared.
    EXPECT_EQ(model().preparingCount(), 0);
}

TEST_F(UploadFlowTest, OnlyFileURLsAreTaken)
{
    EXPECT_FALSE(model().handleDrop({}));
    EXPECT_FALSE(model().handleDrop({QUrl(QStringLiteral("https://example.com/a.txt"))}));
    // A role is bound here, so the refusal is about the URLs and must not bring up the hint about
    // choosing one.
    EXPECT_FALSE(model().showRoleHint());
    EXPECT_EQ(model().preparingCount(), 0);
}

TEST_F(UploadFlowTest, TheImporterAndThePhotoLibrary)
{
    model().addFiles();
    EXPECT_TRUE(model().showFileImporter());
    // No value means that the importer closed without a result. Nothing is prepared and no failure
    // is expected.
    model().handleImport(std::nullopt);
    EXPECT_EQ(model().preparingCount(), 0);
    model().handleImport(QList<QString>{pick(QStringLiteral("one.txt")), pick(QStringLiteral("one.txt"))});
    ASSERT_TRUE(waitUntil([&] { return uploader.jobs().size() == 2; }));

    model().photoLibrary();
    EXPECT_TRUE(model().showPhotoPicker());
    // The second photo can't be loaded: the others still go, and the alert names the photo.
    model().photoItemsChanged({pick(QStringLiteral("IMG_1.png")), picked.filePath(QStringLiteral("gone.png")),
                               pick(QStringLiteral("IMG_3.jpeg"))});
    // Two text files from before and the two readable photos make 4. The preparing count is waited
    // for as well, so that the unreadable photo has been dealt with before its alert is checked.
    ASSERT_TRUE(waitUntil([&] { return uploader.jobs().size() == 4 && model().preparingCount() == 0; }));
    ASSERT_TRUE(model().failure());
    EXPECT_EQ(model().failure()->title, QStringLiteral("Couldn't read that photo"));
    QStringList photos;
    for (const StackmereUploader::Job &job : uploader.jobs())
        if (job.filename.startsWith(QStringLiteral("IMG")))
            photos.append(job.filename + QLatin1Char(' ') + job.contentType);
    photos.sort();
    EXPECT_EQ(photos, (QStringList{"IMG_1.png image/png", "IMG_3.jpeg image/jpeg"}));
    // The photos' first copies moved into their upload places.
    QDirIterator it(StackmereUploader::stagingRoot() + QStringLiteral("/staging"), QDir::Files,
                    QDirIterator::Subdirectories);
    // No file at all may be left in the staging folder, neither from the photos that were moved on
    // nor from the one that failed.
    EXPECT_FALSE(it.hasNext());
    fake.releaseHeld();
}

TEST_F(UploadFlowTest, ASignOutWhileAFileIsStagedLeavesTheOldAccountAlone)
{
    // The account's folder is named by a hash of its id. The path is worked out here, while the
    // test can still name the account that will be signed out.
    const QString accountFolder = StackmereUploader::stagingRoot() + QLatin1Char('/')
                                  + sha256Hex(QStringLiteral("acct-1"));
    const struct {
        const char *flow;
        std::function<void(const QString &)> start;
    } flows[] = {
        {"dropped file", [&](const QString &path) { model().handleDrop({QUrl::fromLocalFile(path)}); }},
        {"photo", [&](const QString &path) { model().photoItemsChanged({path}); }},
    };
    for (const auto &flow : flows) {
        SCOPED_TRACE(flow.flow);
        // The first round uses the binding from SetUp. The sign-out ends it, so the second round
        // has to bind again.
        if (!store.accountId())
            bind();
        // The picked file is a pipe: its copy waits until the test writes to it.
        const QString pipe = picked.filePath(QStringLiteral("%1.png").arg(++m_folders));
        ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        flow.start(pipe);
        // Makes sure that the staging has begun, so that the sign-out falls in the middle of it
        // and not before.
        ASSERT_EQ(model().preparingCount(), 1);

        app->signOut();
        // The copy may have opened the pipe already, or may open it only now, or, the
        // session being gone, never: a blocking open here could wait for good. Feed the
        // pipe once a reader is there; either way the staging must end.
        const QByteArray pipePath = QFile::encodeName(pipe);
        bool fed = false;
        ASSERT_TRUE(waitUntil([&] {
            if (!fed) {
                // Opening a pipe for writing without blocking fails until someone has it open for
                // reading. Each pass of the wait therefore tries again and returns at once.
                const int fd = ::open(pipePath.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    // On Linux 4096 bytes is the largest write to a pipe that is not split, so the
                    // write goes through whole or fails, and the check below needs no case for a
                    // partial one.
                    const QByteArray bytes(4096, 'p');
                    // The reader may have gone again by now (EPIPE): staging must end all the same.
                    const ssize_t written = ::write(fd, bytes.constData(), bytes.size());
                    EXPECT_TRUE(written == bytes.size() || (written < 0 && errno == EPIPE)) << std::strerror(errno);
                    ::close(fd);
                    // The pipe is fed once. Closing the only writing end gives the reader its end
                    // of file, so a copy that is still running can finish.
                    fed = true;
                }
            }
            return model().preparingCount() == 0;
        }));
        // Gives work still queued a turn, so that a late job or alert would show up in the checks
        // below.
        QCoreApplication::processEvents();

        // Nothing enqueued under the old scope, no alert, and its folder not made again.
        EXPECT_TRUE(uploader.jobs().isEmpty());
        EXPECT_FALSE(model().failure());
        EXPECT_FALSE(QFileInfo::exists(accountFolder));
        EXPECT_EQ(requestCount("POST", kBegin), 0);
    }
}

TEST_F(StorageViewModelTest, TenThousandFilesAreCountedAndGrouped)
{
    bind();
    QList<StackmereFile> files;
    // Each tenth file, from 0 to 9990, is shared. That makes 1000 shared and 9000 private, and the
    // two groups together account for the whole list.
    for (int i = 0; i < 10'000; ++i)
        files.append(fileWith(QStringLiteral("file-%1.txt").arg(i),
                              i % 10 == 0 ? QStringLiteral("shared") : QStringLiteral("private")));
    fake.on("GET", kConfig).json(200, configWith(files));
    load();
    const Model::GroupedFiles groups = model().groupedFiles();
    EXPECT_EQ(groups.mine.size(), 9000);
    EXPECT_EQ(groups.shared.size(), 1000);
}
