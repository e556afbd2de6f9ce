/*
 * Checks the recent-files bar against a fake server: which files it shows and counts, what it says
 * when there are none or when loading fails, and when it loads at all. Tests first script the
 * fake's answers, then usually call bind() to give the app a scope, then open() to create and show
 * the bar, whose load fills the store. Since loading is asynchronous, they wait on the store's
 * state for the current scope before reading labels and chips. Opening a file goes through the
 * previewer, which the bar shares with the test.
 */
#include "support/MainWindowFixture.h"

#include "mainwindow/MacRecentFilesBar.h"
#include "mainwindow/RecentFileChip.h"
#include "files/StackmerePreviewer.h"
#include "ui/ViewTask.h"

#include <QLabel>
#include <QPushButton>

using namespace mainwindow_test;

namespace {

// `count` files uploaded a minute apart, the newest last in the list the server gives.
QList<StackmereFile> files(int count)
{
    QList<StackmereFile> list;
    for (int i = 0; i < count; ++i) {
        // The number is padded to two digits, so i = 3 gives "folder/file-03.txt" and i = 29 gives
        // "folder/file-29.txt".
        StackmereFile f = storedFile(QStringLiteral("folder/file-%1.txt").arg(i, 2, 10, QLatin1Char('0')));
        // The time rises with the index: file 0 is stamped 10:00:00 UTC and file 29 is stamped
        // 10:29:00, so the highest number is the newest file.
        f.uploadedAt = QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC).addSecs(60 * i).toString(Qt::ISODate);
        list.append(f);
    }
    return list;
}

}  // namespace

class RecentFilesBarTest : public MainWindowFixture {
protected:
    void open()
    {
        // The callback counts clicks on the fixture itself, so the bar must not outlive the
        // fixture.
        bar = std::make_unique<MacRecentFilesBar>(*app, previewer, [this] { ++viewAll; });
        bar->resize(900, 120);
        bar->show();
    }
    ~RecentFilesBarTest() override { bar.reset(); }
    // Both conditions matter: after a first success hasLoaded() alone would also hold while a
    // later reload is still running.
    bool loaded() { return store.state(scopeOf()).hasLoaded() && !store.state(scopeOf()).isLoading; }
    QString text(const char *name)
    {
        auto *label = findVisible<QLabel>(bar.get(), QString::fromLatin1(name));
        // A marker instead of an empty string lets a test tell a hidden label from a visible one
        // with no text.
        return label ? label->text() : QStringLiteral("<hidden>");
    }
    QStringList chipNames()
    {
        QStringList names;
        // The bar may keep chips it has hidden, so those are skipped; the order is the bar's own.
        for (RecentFileChip *chip : bar->chips())
            if (!chip->isHidden())
                names.append(chip->text());
        return names;
    }

    // Declared before the bar because the bar is built with it.
    StackmerePreviewer previewer{&client};
    std::unique_ptr<MacRecentFilesBar> bar;
    int viewAll = 0;
};

TEST_F(RecentFilesBarTest, ThirtyFilesCountAllAndShowTheTwelveNewest)
{
    fake.on("GET", kConfig).json(200, configWith(files(30)));
    bind();
    open();
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    // The count covers the whole list while the chips stop at twelve: numbers 29 down to 18,
    // newest first, although the server lists the newest last.
    EXPECT_EQ(text("recentFilesCount"), QStringLiteral("\u00B7 30 files"));
    const QStringList names = chipNames();
    ASSERT_EQ(names.size(), 12);
    EXPECT_TRUE(names.first().contains(QStringLiteral("file-29.txt")));
    EXPECT_TRUE(names.last().contains(QStringLiteral("file-18.txt")));
    EXPECT_EQ(text("recentFilesEmpty"), "<hidden>");
    EXPECT_EQ(RecentFileChip::helpText(bar->chips()[0]->file()).startsWith(QStringLiteral("file-29.txt")), true);

    findVisible<QPushButton>(bar.get(), "viewAllButton")->click();
    EXPECT_EQ(viewAll, 1);
}

TEST_F(RecentFilesBarTest, NoFilesSayHowToAddThem)
{
    bind();
    open();
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    // The count label is visible but blank here; a hidden one would read "<hidden>" and fail.
    EXPECT_EQ(text("recentFilesCount"), QString());
    EXPECT_EQ(text("recentFilesEmpty"), MacRecentFilesBar::emptyText);
    EXPECT_FALSE(findVisible<QWidget>(bar.get(), "recentFilesError"));
}

TEST_F(RecentFilesBarTest, FailedLoadsShowTheErrorRowAndRetry)
{
    fake.on("GET", kConfig).json(500, "{}");
    bind();
    open();
    // The first wait accepts success or failure, and the second lets the load finish before the
    // error row is looked up.
    ASSERT_TRUE(waitUntil([&] { return loaded() || store.state(scopeOf()).error.has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return !store.state(scopeOf()).isLoading; }));
    ASSERT_TRUE(findVisible<QWidget>(bar.get(), "recentFilesError"));
    // Nothing was loaded before the failure, so there is no older list for the text to mention.
    EXPECT_FALSE(text("recentFilesErrorText").endsWith(QStringLiteral(" Showing the last list we loaded.")));
    EXPECT_EQ(text("recentFilesEmpty"), "<hidden>");

    // Retry loads again; with files cached a later failure says it shows the old list.
    fake.on("GET", kConfig).json(200, configWith(files(2))).json(500, "{}");
    // Counting from here ties the wait below to the request that the Retry click sends. That
    // request gets the 200, and the later retry() gets the 500.
    const int before = requestCount("GET", kConfig);
    findVisible<QPushButton>(bar.get(), "recentFilesRetry")->click();
    ASSERT_TRUE(waitUntil([&] {
        return requestCount("GET", kConfig) == before + 1 && !store.state(scopeOf()).isLoading
               && !store.state(scopeOf()).error;
    }));
    EXPECT_FALSE(findVisible<QWidget>(bar.get(), "recentFilesError"));
    EXPECT_EQ(chipNames().size(), 2);
    bar->retry();
    ASSERT_TRUE(
        waitUntil([&] { return store.state(scopeOf()).error.has_value() && !store.state(scopeOf()).isLoading; }));
    EXPECT_TRUE(text("recentFilesErrorText").endsWith(QStringLiteral(" Showing the last list we loaded.")));
    // The failed reload leaves the two cached files on show beside the error.
    EXPECT_EQ(chipNames().size(), 2);

    // errorText() works from a state alone, so no server is needed. With the same error, an empty
    // file list gives the "load" wording and one file gives the "refresh" wording.
    StackmereStore::ScopeState state;
    state.error = StackmereError::cancelled();
    EXPECT_EQ(MacRecentFilesBar::errorText(state), QStringLiteral("Couldn't load your files."));
    state.files = files(1);
    EXPECT_EQ(MacRecentFilesBar::errorText(state),
              QStringLiteral("Couldn't refresh your files. Showing the last list we loaded."));
}

TEST_F(RecentFilesBarTest, TheLoadFollowsTheScopeKey)
{
    bind();
    open();
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    const int starts = bar->loadTask()->starts();
    // Selecting role-1 leaves the key as it was, so the load isn't started again; role-2 changes
    // the key's last part and starts it once more.
    select(QStringLiteral("role-1"));
    EXPECT_EQ(bar->loadTask()->starts(), starts);
    select(QStringLiteral("role-2"));
    EXPECT_EQ(bar->loadTask()->starts(), starts + 1);
    EXPECT_EQ(bar->scopeKey(), "acct-1|cust-1|role-2");
    ASSERT_TRUE(waitUntil([&] { return store.state(scopeOf("role-2")).hasLoaded(); }));
}

TEST_F(RecentFilesBarTest, WithoutAnAccountThereIsNoScopeAndNoLoad)
{
    // Roles are set without bind(), so the bar has no scope key. Events are processed before the
    // checks so that a load queued by open() would have had its chance to send a request.
    app->setRoles({tovrin("role-1", "Ledger")});
    open();
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar->scopeKey());
    EXPECT_EQ(text("recentFilesEmpty"), MacRecentFilesBar::emptyText);
    EXPECT_EQ(requestCount("GET", kConfig), 0);
}

TEST_F(RecentFilesBarTest, AClickedChipOpensItsFileAndShowsItBusy)
{
    fake.on("GET", kConfig).json(200, configWith(files(3)));
    // The held answer keeps the download unfinished, which leaves time to see the busy state
    // before releaseHeld().
    fake.on("GET", kDownload).reply(FakeAnswer(200, "hello").held());
    bind();
    open();
    ASSERT_TRUE(waitUntil([&] { return chipNames().size() == 3; }));
    RecentFileChip *chip = bar->chips()[1];
    const QString id = chip->file().id();
    chip->click();
    ASSERT_TRUE(waitUntil([&] { return previewer.busyId() == id; }));
    // Checks the chips that must stay idle as well as the clicked one.
    for (RecentFileChip *c : bar->chips())
        EXPECT_EQ(c->busy(), c->file().id() == id);
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", kDownload) == 1; }));
    fake.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return previewer.previewURL().has_value(); }));
    EXPECT_FALSE(bar->chips()[1]->busy());
}
