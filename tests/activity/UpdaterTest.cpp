/*
 * Drives an Updater through checks against a fake feed and judges it by the alert it leaves, its
 * canCheck state and the URLs it tries to open. A test sets the feed's reply first, then starts a
 * check and calls finish() to wait for the outcome. User checks are expected to end in an alert
 * even on failure, background ones to stay silent unless there is a new version to offer.
 */
#include "support/ViewTestSupport.h"

#include "activity/Updater.h"
#include "fake/FakeConsole.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

using namespace view_test;

class UpdaterTest : public ::testing::Test {
protected:
    std::unique_ptr<Updater> makeUpdater(const QString &current = QStringLiteral("1.2.0"))
    {
        auto checker = std::make_unique<UpdateChecker>(feed.url("/feed.json"), current);
        // Has to be set before the move below, which leaves `checker` null.
        checker->setAllowsInsecureFeedForTesting(true);
        auto updater = std::make_unique<Updater>(std::move(checker));
        // Records the link instead of launching a browser. The lambda captures the fixture, so the
        // updater must not outlive it; tests keep it in a local.
        updater->setUrlOpener([this](const QUrl &url) {
            opened.append(url);
            return true;
        });
        return updater;
    }

    // Waits for the check to end and gives the alert it left, if any.
    QMessageBox *finish(Updater &updater)
    {
        // A timeout fails the test but does not stop it, so the alert is still read and returned.
        EXPECT_TRUE(waitUntil([&] { return updater.canCheck(); }));
        settle();
        return updater.alert();
    }

    // Alerts are found by object name because a test may end with one still open, after its
    // updater is gone; a leftover would otherwise reach the next test.
    void TearDown() override
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("updateAlert"))
                delete widget;
    }

    FakeConsole feed;
    QList<QUrl> opened;
};

TEST_F(UpdaterTest, MirrorsWhetherACheckCanStart)
{
    Updater never(std::make_unique<UpdateChecker>(QUrl(), QStringLiteral("1.0.0")));
    EXPECT_FALSE(never.canCheck());

    // Holding the reply keeps the check in flight, so the disabled state can be observed before
    // the answer lands.
    feed.on("GET", "/feed.json")
        .reply(FakeAnswer::json(200, R"({"version":"1.2.0","url":"https://kestrova.ai/dl"})").held());
    auto updater = makeUpdater();
    EXPECT_TRUE(updater->canCheck());
    QSignalSpy changes(updater.get(), &Updater::canCheckChanged);
    updater->checkForUpdates();
    EXPECT_FALSE(updater->canCheck());
    EXPECT_EQ(changes.size(), 1);
    // The request must have arrived before the release, or there might be no held reply to let go.
    ASSERT_TRUE(feed.waitForRequests(1));
    feed.releaseHeld();
    finish(*updater);
    // Two signals in total: one when the check began, one when it ended.
    EXPECT_EQ(changes.size(), 2);
}

TEST_F(UpdaterTest, AUserCheckAlwaysAnswers)
{
    struct Case {
        const char *name;
        FakeAnswer answer;
        QString text;
        QString detail;
        bool pageButton;
    };
    // In "same", the feed's 1.2 must equal the running 1.2.0, so a missing last part counts as
    // zero, and the alert shows the running version's spelling. In "malformed", the version is a
    // number rather than a string.
    const Case cases[] = {
        {"newer",
         FakeAnswer::json(200, R"({"version":"1.3.0","url":"https://kestrova.ai/dl","notes":"Faster <b>sync</b>."})"),
         QStringLiteral("A new version of Kestrova is available"), QStringLiteral("Kestrova 1.3.0 is available"), true},
        {"same", FakeAnswer::json(200, R"({"version":"1.2","url":"https://kestrova.ai/dl"})"),
         QStringLiteral("You’re up to date"), QStringLiteral("Kestrova 1.2.0 is the newest version available."), false},
        {"malformed", FakeAnswer::json(200, R"({"version":1.3})"), QStringLiteral("Couldn’t check for updates"),
         QString(), false},
        {"server error", FakeAnswer::json(503, "{}"), QStringLiteral("Couldn’t check for updates"), QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        feed.on("GET", "/feed.json").reply(c.answer);
        auto updater = makeUpdater();
        updater->checkForUpdates();
        QMessageBox *alert = finish(*updater);
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->text(), c.text);
        if (!c.detail.isEmpty()) {
            EXPECT_TRUE(alert->informativeText().contains(c.detail)) << alert->informativeText().toStdString();
        } else {
            // Failure wording is not pinned; an empty `detail` only asks for an explanation of at
            // least 8 characters.
            EXPECT_GT(alert->informativeText().size(), 7);
        }
        EXPECT_EQ(alert->findChild<QPushButton *>(QStringLiteral("updateOpenPage")) != nullptr, c.pageButton);
        // Removed here so that the next case cannot pick up this alert.
        delete alert;
    }
}

// Notes come from the feed, so their markup must show as literal characters: `<a href='x'>` has to
// appear escaped in the alert text, not as a link.
TEST_F(UpdaterTest, TheReleasePageOpensInTheBrowserAndNotesStayPlainText)
{
    feed.on("GET", "/feed.json")
        .json(200, R"({"version":"2.0","url":"https://kestrova.ai/releases/2.0","notes":"<a href='x'>click</a>"})");
    auto updater = makeUpdater();
    updater->checkForUpdates();
    QMessageBox *alert = finish(*updater);
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("&lt;a href='x'&gt;click&lt;/a&gt;")))
        << alert->informativeText().toStdString();
    click(find<QPushButton>(alert, "updateOpenPage"));
    // Comparing the whole list also proves that the page was opened exactly once.
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://kestrova.ai/releases/2.0"))});
}

// All steps share one updater, because what has already been offered is remembered between checks;
// a fresh one per step would break the last part.
TEST_F(UpdaterTest, ABackgroundCheckSpeaksOnlyOfANewVersionNotYetOffered)
{
    feed.on("GET", "/feed.json").json(200, R"({"version":"1.2.0","url":"https://kestrova.ai/dl"})");
    auto updater = makeUpdater();
    updater->checkForUpdatesInBackground();
    EXPECT_EQ(finish(*updater), nullptr);

    // A numeric url makes the reply invalid; a background check must swallow the failure that a
    // user check would report.
    feed.on("GET", "/feed.json").json(200, R"({"version":"1.2.0","url":1})");
    updater->checkForUpdatesInBackground();
    EXPECT_EQ(finish(*updater), nullptr);

    feed.on("GET", "/feed.json").json(200, R"({"version":"1.4.0","url":"https://kestrova.ai/dl"})");
    updater->checkForUpdatesInBackground();
    QMessageBox *alert = finish(*updater);
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("1.4.0")));
    alert->close();
    settle();

    // Declined once in this run: the next window does not ask again, the menu does.
    updater->checkForUpdatesInBackground();
    // The feed still answers 1.4.0, so the silence comes from the earlier offer, and the user
    // check below must show that same version again.
    EXPECT_EQ(finish(*updater), nullptr);
    updater->checkForUpdates();
    EXPECT_TRUE(finish(*updater));
}
