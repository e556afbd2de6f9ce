// Relative times as the user sees them in the signed-in window: the storage window,
// the recent-files bar and the sidebar read one clock, so one moment reads the same in
// all of them, and the texts move on while they are on screen.

#include "support/MainWindowFixture.h"

#include "mainwindow/MacChatDetail.h"
#include "mainwindow/MacRecentFilesBar.h"
#include "mainwindow/MacRootView.h"
#include "mainwindow/MacSidebar.h"
#include "mainwindow/MacWorkforceRow.h"
#include "mainwindow/RecentFileChip.h"
#include "mainwindow/SidebarRows.h"
#include "storageui/StackmereFileRow.h"
#include "ui/RelativeTimes.h"
#include "ui/ViewClock.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QScrollBar>
#include <QScrollArea>
#include <QTest>

using namespace mainwindow_test;

namespace {

const QDateTime kStart(QDate(2026, 12, 18), QTime(3, 0), Qt::UTC);

class RelativeTimesOnScreenTest : public MainWindowFixture {
protected:
    RelativeTimesOnScreenTest() { RelativeTimes::setShared(&times); }
    ~RelativeTimesOnScreenTest() override
    {
        root.reset();
        RelativeTimes::setShared(nullptr);
    }
    QDateTime wall() const { return kStart.addMSecs(qRound64((clock.now() - 1000.0) * 1000.0)); }

    // What each place shows for the moment: the chip's date, the storage row's detail
    // line and the Tovrin's last-used line.
    QString chipDate()
    {
        for (RecentFileChip *chip : root->detail()->recentFiles()->chips())
            if (chip->isVisible() && chip->dateText())
                return *chip->dateText();
        return QStringLiteral("<none>");
    }
    QString storageDate()
    {
        if (!root->filesSheet())
            return QStringLiteral("<none>");
        for (StackmereFileRow *row : root->filesSheet()->findChildren<StackmereFileRow *>())
            if (row->isVisible() && row->shownDetail())
                return row->shownDetail()->section(QStringLiteral(" \u00B7 "), -1);
        return QStringLiteral("<none>");
    }
    QString sidebarDate(const QString &roleId = QStringLiteral("role-1"))
    {
        for (MacWorkforceRow *row : root->sidebar()->findChildren<MacWorkforceRow *>())
            if (row->isVisible() && row->role().roleId == roleId && row->lastUsedText())
                return *row->lastUsedText();
        return QStringLiteral("<none>");
    }

    ManualViewClock clock;
    RelativeTimes times{&clock, [this] { return wall(); }};
    std::unique_ptr<MacRootView> root;
};

}  // namespace

TEST_F(RelativeTimesOnScreenTest, OneMomentReadsTheSameEverywhereAndMovesOnWhileShown)
{
    const QString moment = kStart.addSecs(-30).toString(Qt::ISODate);
    StackmereFile file = storedFile(QStringLiteral("minutes.txt"));
    file.uploadedAt = moment;
    fake.on("GET", kConfig).json(200, configWith({file}));
    fake.on("GET", "/api/console/chat/conversations")
        .json(200, compact({{"conversations", QJsonArray{QJsonObject{{"id", "c-1"},
                                                                     {"session_id", "s-1"},
                                                                     {"role_id", "role-1"},
                                                                     {"name", "Close"},
                                                                     {"updated_at", moment}}}}}));
    bind();
    root = std::make_unique<MacRootView>(*app);
    root->resize(1160, 760);
    root->show();
    root->setShowFiles(true);
    ASSERT_TRUE(
        waitUntil([&] { return chipDate() != "<none>" && storageDate() != "<none>" && sidebarDate() != "<none>"; }));
    EXPECT_EQ(chipDate(), QStringLiteral("30 sec. ago"));
    EXPECT_EQ(storageDate(), QStringLiteral("30 sec. ago"));
    EXPECT_EQ(sidebarDate(), QStringLiteral("30 seconds ago"));

    // Each second under a minute, all three move together.
    clock.advance(1);
    EXPECT_EQ(chipDate(), QStringLiteral("31 sec. ago"));
    EXPECT_EQ(storageDate(), QStringLiteral("31 sec. ago"));
    EXPECT_EQ(sidebarDate(), QStringLiteral("31 seconds ago"));
    clock.advance(29);
    EXPECT_EQ(chipDate(), QStringLiteral("1 min. ago"));
    EXPECT_EQ(storageDate(), QStringLiteral("1 min. ago"));
    EXPECT_EQ(sidebarDate(), QStringLiteral("1 minute ago"));

    // After a minute, once a minute.
    int wakeUps = times.wakeUps();
    clock.advance(59);
    EXPECT_EQ(times.wakeUps(), wakeUps);
    clock.advance(1);
    EXPECT_EQ(times.wakeUps(), wakeUps + 1);
    EXPECT_EQ(chipDate(), QStringLiteral("2 min. ago"));
    EXPECT_EQ(storageDate(), QStringLiteral("2 min. ago"));
    EXPECT_EQ(sidebarDate(), QStringLiteral("2 minutes ago"));

    // Nothing on screen: nothing wakes; back on screen, the texts are true at once.
    root->setShowFiles(false);
    root->hide();
    EXPECT_FALSE(times.isTicking());
    wakeUps = times.wakeUps();
    clock.advance(600);
    EXPECT_EQ(times.wakeUps(), wakeUps);
    root->show();
    EXPECT_EQ(chipDate(), QStringLiteral("12 min. ago"));
    EXPECT_EQ(sidebarDate(), QStringLiteral("12 minutes ago"));
    EXPECT_TRUE(times.isTicking());
}

// The sidebar's rows come and go with every search keystroke; a row's date stays true
// however it came on screen: made again when a search lets it back, or given its
// first date while shown.
TEST_F(RelativeTimesOnScreenTest, SidebarDatesStayTrueThroughSearchesAndNewConversations)
{
    const QString moment = kStart.addSecs(-90).toString(Qt::ISODate);
    fake.on("GET", "/api/console/chat/conversations")
        .json(200, compact({{"conversations", QJsonArray{QJsonObject{{"id", "c-1"},
                                                                     {"session_id", "s-1"},
                                                                     {"role_id", "role-1"},
                                                                     {"name", "Close"},
                                                                     {"updated_at", moment}}}}}));
    bind();
    root = std::make_unique<MacRootView>(*app);
    root->resize(1160, 760);
    root->show();
    ASSERT_TRUE(waitUntil([&] { return sidebarDate() == QStringLiteral("1 minute ago"); }))
        << qPrintable(sidebarDate());

    // A search that matches no Tovrin and no conversation: no date on screen, nothing wakes.
    QLineEdit *search = root->sidebar()->searchField();
    QTest::keyClicks(search, QStringLiteral("zzz"));
    ASSERT_TRUE(waitUntil([&] { return sidebarDate() == QStringLiteral("<none>"); }));
    EXPECT_FALSE(times.isTicking());
    const int wakeUps = times.wakeUps();
    clock.advance(600);
    EXPECT_EQ(times.wakeUps(), wakeUps);

    // Escape brings the Tovrin back, its date true at once and moving on with the clock.
    QTest::keyClick(search, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return sidebarDate() != QStringLiteral("<none>"); }));
    EXPECT_EQ(sidebarDate(), QStringLiteral("11 minutes ago"));
    EXPECT_TRUE(times.isTicking());
    clock.advance(60);
    EXPECT_EQ(sidebarDate(), QStringLiteral("12 minutes ago"));

    // The other Tovrin, on screen without a date, gets its first conversation: its date
    // follows the clock from then on.
    ASSERT_EQ(sidebarDate(QStringLiteral("role-2")), QStringLiteral("<none>"));
    root->setConversations(
        {conversation(QStringLiteral("c-1"), QStringLiteral("role-1"), moment),
         conversation(QStringLiteral("c-2"), QStringLiteral("role-2"), wall().addSecs(-5).toString(Qt::ISODate))});
    ASSERT_TRUE(waitUntil([&] { return sidebarDate(QStringLiteral("role-2")) != QStringLiteral("<none>"); }));
    EXPECT_EQ(sidebarDate(QStringLiteral("role-2")), QStringLiteral("5 seconds ago"));
    clock.advance(1);
    EXPECT_EQ(sidebarDate(QStringLiteral("role-2")), QStringLiteral("6 seconds ago"));
    EXPECT_EQ(sidebarDate(), QStringLiteral("12 minutes ago"));
}

// A Tovrin far down a long list gets its row only when the list scrolls to it; from
// then on its date moves on with the clock like any other.
TEST_F(RelativeTimesOnScreenTest, ASidebarDateScrolledIntoViewMovesOnWithTheClock)
{
    const QString moment = kStart.addSecs(-90).toString(Qt::ISODate);
    fake.on("GET", "/api/console/chat/conversations")
        .json(200, compact({{"conversations", QJsonArray{QJsonObject{{"id", "c-1"},
                                                                     {"session_id", "s-1"},
                                                                     {"role_id", "role-30"},
                                                                     {"name", "Far"},
                                                                     {"updated_at", moment}}}}}));
    bind();
    app->setRoles(workforce(30));
    root = std::make_unique<MacRootView>(*app);
    root->resize(1160, 500);
    root->show();
    ASSERT_TRUE(waitUntil([&] { return root->conversations().size() == 1; }));
    root->sidebar()->model().toggleShowAllUngrouped();
    SidebarRows *rows = root->sidebar()->rows();
    ASSERT_TRUE(
        waitUntil([&] { return rows->indexOf(MacSidebar::roleKey(QStringLiteral("role-30"), std::nullopt)) > 0; }));
    ASSERT_TRUE(waitUntil([&] { return !times.isTicking(); }));
    EXPECT_EQ(sidebarDate(QStringLiteral("role-30")), QStringLiteral("<none>"));

    auto *bar = root->sidebar()->findChild<QScrollArea *>(QStringLiteral("sidebarList"))->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() + bar->pageStep() >= rows->height(); }));
    const qsizetype at = rows->indexOf(MacSidebar::roleKey(QStringLiteral("role-30"), std::nullopt));
    bar->setValue(std::min(bar->maximum(), rows->top(at)));
    ASSERT_TRUE(waitUntil([&] { return sidebarDate(QStringLiteral("role-30")) != QStringLiteral("<none>"); }));
    EXPECT_EQ(sidebarDate(QStringLiteral("role-30")), QStringLiteral("1 minute ago"));
    ASSERT_TRUE(waitUntil([&] { return times.isTicking(); }));
    clock.advance(30);
    EXPECT_EQ(sidebarDate(QStringLiteral("role-30")), QStringLiteral("2 minutes ago"));
}
