// The tray panel: its rows and commands from the activity feed and the notification
// manager, as the application builds it.
#include "support/AppFixture.h"
#include "support/ViewTestSupport.h"

#include "app/MenuBarView.h"
#include "app/MenuBarExtra.h"
#include "ui/Theme.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace app_test;
using namespace view_test;

namespace {

// Builds one server-sent event. The list and the counts are separate inputs, so a test can send
// counts that the list does not bear out, such as one approval with no task at all.
QByteArray activityEvent(const QJsonArray &subagents, int approvals, int errors)
{
    // Only approvals and errors vary; the other four counts are sent as zero even when the list
    // holds running tasks. The rows therefore have to come from the list, not from these numbers.
    const QJsonObject counts{{"approval_required", approvals},
                             {"error", errors},
                             {"running", 0},
                             {"waiting", 0},
                             {"complete", 0},
                             {"cancelled", 0}};
    // Compact JSON has no raw line breaks, so it fits on the single data line. The blank line at
    // the end is what completes the event for the reader.
    return "event: subagents\ndata: "
           + QJsonDocument(QJsonObject{{"subagents", subagents}, {"counts", counts}}).toJson(QJsonDocument::Compact)
           + "\n\n";
}

// An empty title becomes "Task " plus the id, which lets the row test work out the expected title
// from the id alone.
QJsonObject task(const QString &id, const QString &status, const QString &updatedAt = QString(),
                 const QString &title = QString())
{
    QJsonObject o{{"id", id}, {"status", status}, {"task", title.isEmpty() ? "Task " + id : title}};
    // Without a time the key is left out altogether rather than sent empty; this is the input for
    // the rule that such a task sorts last.
    if (!updatedAt.isEmpty())
        o.insert("updated_at", updatedAt);
    return o;
}

QByteArray notificationsJson(const QJsonArray &list)
{
    return QJsonDocument(QJsonObject{{"notifications", list}}).toJson(QJsonDocument::Compact);
}

// The panel of a client that is signed in (or not), built as the tray builds it, with
// the commands it was given recorded.
class MenuBarViewTest : public AppFixture {
protected:
    // The events route has to exist before a test signs in, because signInWithFeed() waits for the
    // client to connect to it.
    MenuBarViewTest() { fake.on("GET", "/api/events").stream(); }

    // Each call replaces `host`, which destroys the widget from the call before and its children.
    // Pointers into an earlier panel are dangling afterwards.
    MenuBarView *openPanel(bool launchAtLogin = false)
    {
        MenuBarExtra::Context panelContext;
        panelContext.launchAtLogin = launchAtLogin;
        panelContext.openMainWindow = [this] { calls.append("open"); };
        panelContext.quit = [this] { calls.append("quit"); };
        panelContext.dismiss = [this] { calls.append("dismiss"); };
        // Returns the state the login item really ends up in: true only when it was asked to turn
        // on and `loginItemWorks` holds. Turning off gives false in both cases.
        panelContext.setLaunchAtLogin = [this](bool enabled) {
            calls.append(enabled ? "login on" : "login off");
            return enabled && loginItemWorks;
        };
        host = std::make_unique<QWidget>();
        // The cast is not checked at run time and rests on activityPanel() building a MenuBarView;
        // the object name is compared right after it.
        auto *view = static_cast<MenuBarView *>(MenuBarExtra::activityPanel(*app, panelContext, host.get()));
        EXPECT_EQ(view->objectName(), QStringLiteral("menuBarView"));
        return view;
    }

    // Signs in and opens the events stream that the test writes to.
    FakeStream *signInWithFeed()
    {
        signIn();
        FakeStream *stream = fake.waitForStream(0);
        // A fatal gtest assertion cannot be used in a function that returns a value, so the
        // callers assert on the returned pointer before they write to it.
        EXPECT_TRUE(stream);
        return stream;
    }

    // Searches the whole tree and also finds hidden widgets. An empty result therefore means the
    // widget is not there at all, not merely that it is hidden.
    template<typename T = QWidget>
    static QList<T *> all(const QWidget *view, const char *name)
    {
        return view->findChildren<T *>(QString::fromLatin1(name));
    }

    // A missing label gives "(none)", so a comparison fails with a readable value instead of
    // dereferencing null.
    static QString textOf(const QWidget *within, const char *name)
    {
        auto *label = within->findChild<QLabel *>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("(none)");
    }

    // Commands in the order they ran; several tests check that order as well as the content.
    QStringList calls;
    // Read when the switch calls back, not when the panel is built, so a test can change it while
    // the panel is open.
    bool loginItemWorks = true;
    std::unique_ptr<QWidget> host;
};

}  // namespace

TEST_F(MenuBarViewTest, SignedOutShowsTheSignInLineAndNoDotOrOpenRow)
{
    MenuBarView *view = openPanel();
    EXPECT_FALSE(view->isSignedIn());
    // isVisibleTo() tells whether the widget would show if the panel did, so it works here
    // although the host has not been shown yet.
    EXPECT_FALSE(find(view, "connectionDot")->isVisibleTo(view));
    EXPECT_TRUE(find(view, "signedOutSection"));
    EXPECT_TRUE(all(view, "quietLabel").isEmpty());
    EXPECT_FALSE(find(view, "openKestrovaButton")->isVisibleTo(view));
    EXPECT_TRUE(find(view, "openAtLoginSwitch")->isVisibleTo(view));
    EXPECT_EQ(find<QPushButton>(view, "quitButton")->text(), QStringLiteral("Quit Kestrova"));

    // On screen the whole section is in view, without a scroll bar.
    host->show();
    // The layout has to run before positions and heights mean anything.
    settle();
    auto *scroll = view->findChild<QScrollArea *>();
    ASSERT_TRUE(scroll);
    QWidget *section = find(view, "signedOutSection");
    // Maps the section's bottom edge into viewport coordinates; it fits when that y is no greater
    // than the viewport's height.
    EXPECT_LE(section->mapTo(scroll->viewport(), QPoint(0, section->height())).y(), scroll->viewport()->height());
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());

    click(find<QPushButton>(view, "signedOutOpenButton"));
    // The panel is dismissed before the main window is opened.
    EXPECT_EQ(calls, (QStringList{"dismiss", "open"}));

    // Signing in changes the panel while it is open.
    FakeStream *stream = signInWithFeed();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(waitUntil([&] { return view->isSignedIn(); }));
    EXPECT_TRUE(find(view, "connectionDot")->isVisibleTo(view));
    EXPECT_TRUE(find(view, "openKestrovaButton")->isVisibleTo(view));
    EXPECT_TRUE(all(view, "signedOutSection").isEmpty());
    EXPECT_EQ(textOf(view, "quietText"), QStringLiteral("All quiet — your Tovrins are idle."));

    app->signOut();
    // There is no wait here: signing out has to reach the panel before signOut() returns.
    EXPECT_FALSE(view->isSignedIn());
    // Exactly one section, so the changes back and forth have not left a second one behind.
    EXPECT_EQ(all(view, "signedOutSection").size(), 1);
}

TEST_F(MenuBarViewTest, TasksInEachStateShowTheActiveOnesNewestFirstWithTheirSymbols)
{
    FakeStream *stream = signInWithFeed();
    ASSERT_TRUE(stream);
    MenuBarView *view = openPanel();
    // Of these eight tasks only four get rows: error, complete, cancelled and paused do not count
    // as active. Task b is the newest at 13:00 but is an error, so c at 12:00 comes first.
    stream->write(
        activityEvent({task("a", "approval_required", "2024-05-01T10:00:00Z"),
                       task("b", "error", "2024-05-01T13:00:00Z"), task("c", "running", "2024-05-01T12:00:00Z"),
                       task("d", "waiting", "2024-05-01T11:00:00Z"), task("e", "complete"), task("f", "cancelled"),
                       task("g", "paused"), task("h", "running")},
                      1, 1));
    ASSERT_TRUE(waitUntil([&] { return all(view, "activityRow").size() == 4; }));

    // The sum of both counts in the event: one approval and one error.
    EXPECT_EQ(textOf(view, "attentionText"), QStringLiteral("2 need your attention"));
    EXPECT_EQ(textOf(view, "workingNowCaption"), QStringLiteral("Working now"));
    EXPECT_TRUE(all(view, "quietLabel").isEmpty());

    struct Row {
        const char *id;
        const char *symbol;
        const char *status;
    };
    // Newest first; a task without a time last.
    const Row rows[] = {{"c", "gearshape.2.fill", "Running"},
                        {"d", "clock.fill", "Waiting"},
                        {"a", "hand.raised.fill", "Needs approval"},
                        {"h", "gearshape.2.fill", "Running"}};
    const QList<QWidget *> shown = all(view, "activityRow");
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(shown[i]->property("taskId").toString(), QString::fromLatin1(rows[i].id));
        // The symbol's name is part of the label's object name, so finding the label shows that
        // the row has the right icon.
        EXPECT_TRUE(shown[i]->findChild<QLabel *>(QStringLiteral("symbol:") + QString::fromLatin1(rows[i].symbol)));
        EXPECT_EQ(textOf(shown[i], "activityTitle"), QStringLiteral("Task ") + QString::fromLatin1(rows[i].id));
        EXPECT_EQ(textOf(shown[i], "activityStatus"), QString::fromLatin1(rows[i].status));
    }
    // The icons are also asked for directly, because error and paused tasks have no row to look
    // at. A status without an icon of its own, such as "paused", falls back to a plain circle in
    // the secondary text colour.
    EXPECT_EQ(view->statusIcon("approval_required").color, Theme::attentionOrange());
    EXPECT_EQ(view->statusIcon("error").color, Theme::errorRed());
    EXPECT_EQ(view->statusIcon("error").symbol, QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(view->statusIcon("paused").symbol, QStringLiteral("circle.fill"));
    EXPECT_EQ(view->statusIcon("paused").color, Theme::secondaryText(view->palette()));
}

TEST_F(MenuBarViewTest, TheAttentionLineTheQuietLineAndTheSixRowLimit)
{
    FakeStream *stream = signInWithFeed();
    ASSERT_TRUE(stream);
    MenuBarView *view = openPanel();

    // The index becomes the second digit of the hour: t0 is at 10:00 and t7 at 17:00, so a higher
    // number is newer.
    QJsonArray eight;
    for (int i = 0; i < 8; ++i)
        eight.append(task(QStringLiteral("t%1").arg(i), "running", QStringLiteral("2024-05-01T1%1:00:00Z").arg(i)));
    struct Case {
        const char *name;
        QJsonArray tasks;
        int approvals;
        int errors;
        QString attention;  // empty: no attention line
        int rows;
        bool quiet;
    };
    // Approvals or errors alone keep the quiet line away, even with an empty task list. The second
    // case adds both counts: 2 + 1 gives 3.
    const Case cases[] = {
        {"one approval", {}, 1, 0, "1 needs your attention", 0, false},
        {"two approvals and an error", {}, 2, 1, "3 need your attention", 0, false},
        {"idle", {}, 0, 0, "", 0, true},
        {"eight working", eight, 0, 0, "", MenuBarView::shownTasks, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stream->write(activityEvent(c.tasks, c.approvals, c.errors));
        // Waits on the feed's state and then reads the panel at once, so the panel must already
        // have followed. Errors are not part of the condition: each case has to differ from the
        // one before in approvals or in number of tasks, or the wait would pass on the old state.
        ASSERT_TRUE(waitUntil([&] {
            return app->agentStream().counts().approvalRequired == c.approvals
                   && app->agentStream().subagents().size() == c.tasks.size();
        }));
        EXPECT_EQ(all(view, "attentionLabel").size(), c.attention.isEmpty() ? 0 : 1);
        if (!c.attention.isEmpty()) {
            EXPECT_EQ(textOf(view, "attentionText"), c.attention);
        }
        EXPECT_EQ(all(view, "activityRow").size(), c.rows);
        EXPECT_EQ(all(view, "quietLabel").size(), c.quiet ? 1 : 0);
    }
    // The newest six of the eight.
    EXPECT_EQ(all(view, "activityRow").first()->property("taskId").toString(), QStringLiteral("t7"));
    // Counting down from t7, six rows end at t2; t1 and t0 are left out.
    EXPECT_EQ(all(view, "activityRow").last()->property("taskId").toString(), QStringLiteral("t2"));
}

TEST_F(MenuBarViewTest, RecentShowsTheFirstThreeAsPlainTextAndTheDotFollowsTheFeed)
{
    // The first three each carry one edge case: no title, markup with no body, and a very long
    // body. The last two are there only to exceed the limit.
    QJsonArray five;
    five.append(QJsonObject{{"id", "n1"}, {"title", ""}, {"body", "Body one"}});
    five.append(QJsonObject{{"id", "n2"}, {"title", "<b>Invoice</b> & co"}, {"body", ""}});
    five.append(QJsonObject{{"id", "n3"}, {"title", "Third"}, {"body", QString(10'000, QLatin1Char('x'))}});
    five.append(QJsonObject{{"id", "n4"}, {"title", "Fourth"}, {"body", "b"}});
    five.append(QJsonObject{{"id", "n5"}, {"title", "Fifth"}, {"body", "b"}});
    fake.on("GET", "/api/notifications").json(200, notificationsJson(five));
    FakeStream *stream = signInWithFeed();
    ASSERT_TRUE(stream);
    // The panel is opened after the list has loaded, so its rows can be read without another wait.
    ASSERT_TRUE(waitUntil([this] { return app->notifications().unread().size() == 5; }));
    MenuBarView *view = openPanel();

    const QList<QWidget *> rows = all(view, "recentRow");
    // Has to stop the test on a mismatch, since the rows are indexed below.
    ASSERT_EQ(rows.size(), MenuBarView::shownNotifications);
    EXPECT_EQ(rows[0]->property("notificationId").toString(), QStringLiteral("n1"));
    // An empty title is replaced by the application's name.
    EXPECT_EQ(textOf(rows[0], "recentTitle"), QStringLiteral("Kestrova"));
    EXPECT_EQ(textOf(rows[0], "recentBody"), QStringLiteral("Body one"));
    auto *markup = rows[1]->findChild<QLabel *>(QStringLiteral("recentTitle"));
    EXPECT_EQ(markup->text(), QStringLiteral("<b>Invoice</b> & co"));
    // With QLabel's automatic format the tags would be rendered as bold text instead of being
    // shown as they are.
    EXPECT_EQ(markup->textFormat(), Qt::PlainText);
    EXPECT_TRUE(rows[1]->findChildren<QLabel *>(QStringLiteral("recentBody")).isEmpty());
    // A very long body is cut to two lines.
    const QString cut = textOf(rows[2], "recentBody");
    // One line break at most means two lines at most. The body is 10,000 characters without a
    // space, so the cut cannot depend on word ends; it is marked by an ellipsis.
    EXPECT_LE(cut.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
    // Unread notifications are not activity: the quiet line shows although five are waiting.
    EXPECT_EQ(textOf(view, "quietText"), QStringLiteral("All quiet — your Tovrins are idle."));

    // The dot: grey until the first event, green while connected, grey again after.
    QWidget *dot = find(view, "connectionDot");
    // The stream is already open at this point, but an open connection alone does not count as
    // connected.
    EXPECT_EQ(dot->toolTip(), QStringLiteral("Reconnecting…"));
    stream->write(activityEvent({}, 0, 0));
    ASSERT_TRUE(waitUntil([&] { return dot->toolTip() == QStringLiteral("Connected — watching for activity"); }));
    app->agentStream().stop();
    EXPECT_EQ(dot->toolTip(), QStringLiteral("Reconnecting…"));
}

TEST_F(MenuBarViewTest, TheLoginSwitchShowsTheItemsRealStateAndTheCommandsRun)
{
    signIn();
    loginItemWorks = false;
    MenuBarView *view = openPanel(false);
    auto *toggle = find<QCheckBox>(view, "openAtLoginSwitch");
    EXPECT_FALSE(toggle->isChecked());
    // Building the panel sets the switch from the item's state without running the command.
    EXPECT_TRUE(calls.isEmpty());

    // Registering fails: the switch turns off again.
    click(toggle);
    EXPECT_FALSE(toggle->isChecked());
    // The first call returns false, so the switch goes back to off, and that change runs the
    // command once more. It has to end there, with two calls and no loop.
    EXPECT_EQ(calls, (QStringList{"login on", "login off"}));

    calls.clear();
    loginItemWorks = true;
    click(toggle);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(view->launchAtLogin());

    calls.clear();
    click(find<QPushButton>(view, "openKestrovaButton"));
    click(find<QPushButton>(view, "quitButton"));
    // Only opening the main window dismisses the panel first; quitting does not.
    EXPECT_EQ(calls, (QStringList{"dismiss", "open", "quit"}));

    // An open switch starts from the item's state.
    EXPECT_TRUE(find<QCheckBox>(openPanel(true), "openAtLoginSwitch")->isChecked());
}

namespace {

// What the panel's window shows now, as its backing store holds it.
QImage panelOnScreen(QWidget *top)
{
    // The window has to be painted before it is grabbed, or the image would show an earlier state.
    settle(std::chrono::milliseconds(60));
    QCoreApplication::processEvents();
    return top->screen()->grabWindow(top->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels of `area` (in `top`) within a small distance of `colour`.
int pixelsOf(const QImage &shot, QRect area, QColor colour)
{
    // On a scaled screen the image has more pixels than the widget has points. At a ratio of 2 an
    // area starting at x 10 and 19 wide becomes one starting at 20 and 38 wide.
    const qreal ratio = shot.devicePixelRatio() > 0 ? shot.devicePixelRatio() : 1.0;
    const QRect inShot(QPoint(qRound(area.left() * ratio), qRound(area.top() * ratio)), area.size() * ratio);
    int count = 0;
    // QRect's bottom and right are the last row and column inside it, hence `<=`.
    for (int y = inShot.top(); y <= inShot.bottom(); ++y)
        for (int x = inShot.left(); x <= inShot.right(); ++x) {
            if (!shot.valid(x, y))
                continue;
            const QRgb p = shot.pixel(x, y);
            // The largest difference among the three channels decides. Against (200, 100, 0), the
            // pixel (170, 120, 40) differs by 30, 20 and 40 and counts; with a red of 150 it would
            // not. The margin takes in part of the smoothed edges.
            if (std::max({std::abs(qRed(p) - colour.red()), std::abs(qGreen(p) - colour.green()),
                          std::abs(qBlue(p) - colour.blue())})
                <= 40)
                ++count;
        }
    return count;
}

}  // namespace

TEST_F(MenuBarViewTest, TheIconColumnIsDrawnForEveryStateLineAndCommand)
{
    FakeStream *stream = signInWithFeed();
    ASSERT_TRUE(stream);
    MenuBarView *view = openPanel();
    // Room for every row, as the tray gives the panel.
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    host->resize(360, 600);
    host->show();
    // The approval count of 1 brings up the attention line, whose symbol is checked along with
    // those of the three rows.
    stream->write(
        activityEvent({task("a", "approval_required", "2024-05-01T10:00:00Z"),
                       task("c", "running", "2024-05-01T12:00:00Z"), task("d", "waiting", "2024-05-01T11:00:00Z")},
                      1, 0));
    ASSERT_TRUE(waitUntil([&] { return all(view, "activityRow").size() == 3; }));

    const auto symbolInk = [&](const QImage &shot, const char *symbol, QColor colour) {
        // The panel builds its content anew at each change: the one on screen.
        QLabel *label = nullptr;
        for (QLabel *l : view->findChildren<QLabel *>(QStringLiteral("symbol:") + QString::fromLatin1(symbol)))
            if (l->isVisible())
                label = l;
        EXPECT_TRUE(label) << symbol;
        if (!label)
            return 0;
        // The grabbed window is the host, so the label's place has to be expressed in the host's
        // coordinates.
        return pixelsOf(shot, QRect(label->mapTo(host.get(), QPoint(0, 0)), label->size()), colour);
    };
    const MenuBarView::Look look = MenuBarExtra::panelLook(host->palette());
    QImage shot = panelOnScreen(host.get());
    struct Mark {
        const char *symbol;
        QColor colour;
    };
    for (const Mark mark : {Mark{"hand.raised.fill", look.orange}, Mark{"gearshape.2.fill", look.blue},
                            Mark{"clock.fill", look.secondary}, Mark{"exclamationmark.bubble.fill", look.orange}}) {
        SCOPED_TRACE(mark.symbol);
        // A drawn symbol shows in its colour; a blank one not at all.
        EXPECT_GT(symbolInk(shot, mark.symbol, mark.colour), 10);
    }

    // The commands show their symbols left of their text, in the text's colour: the
    // column of the icon alone (12 points of padding, 16 of icon, then the text).
    const QColor ink = view->palette().color(QPalette::WindowText);
    for (const char *name : {"openKestrovaButton", "quitButton"}) {
        SCOPED_TRACE(name);
        auto *button = find<QPushButton>(view, name);
        ASSERT_TRUE(button && button->isVisible());
        // Covers x 10 to 28, just around the icon at 12 to 27. The button's text has the same
        // colour, so a wider area could pass with a blank icon.
        const QRect iconColumn(button->mapTo(host.get(), QPoint(10, 0)), QSize(19, button->height()));
        EXPECT_GT(pixelsOf(shot, iconColumn, ink), 10);
    }

    // Nothing going on: the quiet line's symbol.
    stream->write(activityEvent({}, 0, 0));
    ASSERT_TRUE(waitUntil([&] { return all(view, "quietLabel").size() == 1; }));
    // The earlier image predates this event, so a new one is needed.
    shot = panelOnScreen(host.get());
    EXPECT_GT(symbolInk(shot, "moon.zzz", look.secondary), 10);
}
