// Signing out of one account and into another in the same window: nothing of the
// first account (its sections, history, chats, files, uploads, tasks, notifications,
// tray panel) shows under the second. Everything goes through the real window, the
// real sign-in sheet and the in-process fake console; every name of the first
// account starts with "Alpha", so a leftover is found wherever it shows.

#include "support/MainWindowFixture.h"

#include "activity/AgentActivityStream.h"
#include "activity/NotificationManager.h"
#include "app/ContentView.h"
#include "signin/EmailLoginView.h"
#include "app/MenuBarExtra.h"
#include "background/BackgroundWorkStore.h"
#include "background/MacBackgroundWorkModel.h"
#include "background/MacBackgroundWorkView.h"
#include "chat/ChatViewModel.h"
#include "chatui/ChatView.h"
#include "mainwindow/MacChatDetail.h"
#include "mainwindow/MacHistoryRow.h"
#include "mainwindow/MacProfileBar.h"
#include "mainwindow/MacRootView.h"
#include "mainwindow/MacWorkforceRow.h"
#include "mainwindow/RecentFileChip.h"
#include "storageui/StackmereFileList.h"
#include "storageui/StackmereView.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

using namespace mainwindow_test;

namespace {

// One account as the fake console plays it. The texts are what a search of the window looks for,
// so they must not occur in the other account. The token has two uses: it signs the account in,
// and it tells from the Authorization header whose request or stream it is.
struct Account {
    QString customer;
    QString email;
    QString token;
    QString roleId;
    QString roleName;
    QString nickname;
    QString conversation;
    QString message;
    QString file;
    QString task;
    QString notification;
};

// The nickname is the one text here without "Alpha" in it, which is why alphaIn looks for "Alphie"
// separately.
const Account alpha{"cust-alpha",
                    "ana@alpha.example",
                    "tok-alpha",
                    "tov-alpha",
                    "Alpha Ledger",
                    "Alphie",
                    "Alpha close",
                    "Alpha invoices are reconciled.",
                    "Alpha report.pdf",
                    "Alpha reconcile",
                    "Alpha approval needed"};
// None of these may contain "alpha" or "Alphie", in any case of letters, or Beta's own data would
// be reported as a leftover.
const Account beta{"cust-beta",      "ben@beta.example", "tok-beta",        "tov-beta",
                   "Beta Scout",     "Scouty",           "Beta pricing",    "Beta competitors listed.",
                   "Beta brief.pdf", "Beta research",    "Beta brief ready"};

// Compact matters for announceTask: it puts the result on a single data line of an event stream,
// and an indented document would break across lines.
QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Gathers the texts of a widget and of everything below it that is visible. Plain widgets give
// their tooltip, accessible name and text; rows, chips, chats and file lists are asked for the
// data they hold. The same text may come up several times, which does no harm to a search. The
// root must not be null.
QStringList textsIn(const QWidget *root)
{
    QStringList out;
    const auto add = [&](const QString &text) {
        if (!text.isEmpty())
            out.append(text);
    };
    // findChildren leaves out the widget it is called on, so the root is put in by hand.
    QList<const QWidget *> widgets{root};
    for (const QWidget *w : root->findChildren<QWidget *>())
        widgets.append(w);
    for (const QWidget *w : std::as_const(widgets)) {
        // Qt calls a widget visible when it and its parents are shown, even if it is scrolled out
        // of view or covered. Such widgets are therefore searched too.
        if (!w->isVisible())
            continue;
        add(w->toolTip());
        add(w->accessibleName());
        add(w->windowTitle());
        if (auto *label = qobject_cast<const QLabel *>(w))
            add(label->text());
        if (auto *button = qobject_cast<const QAbstractButton *>(w))
            add(button->text());
        if (auto *field = qobject_cast<const QLineEdit *>(w))
            add(field->text());
        // A nickname can stand in for the role's name, so both are taken: "Alphie" as shown and
        // "Alpha Ledger" behind it.
        if (auto *row = qobject_cast<const MacWorkforceRow *>(w)) {
            add(row->shownName());
            add(row->role().name);
        }
        if (auto *row = qobject_cast<const MacHistoryRow *>(w))
            add(row->title());
        if (auto *chip = qobject_cast<const RecentFileChip *>(w))
            add(chip->file().filename);
        // Read from the view model, so messages count wherever the chat happens to be scrolled.
        if (auto *chat = qobject_cast<const ChatView *>(w))
            for (const ChatMessage &m : chat->vm()->messages())
                add(m.text);
        if (auto *list = qobject_cast<const StackmereFileList *>(w))
            for (const StackmereFile &f : list->files())
                add(f.filename);
    }
    return out;
}

// Returns the texts themselves and not a yes or no: compared with an empty list, a failing check
// prints what was left over.
QStringList alphaIn(const QStringList &texts)
{
    QStringList found;
    for (const QString &text : texts)
        if (text.contains(QStringLiteral("Alpha"), Qt::CaseInsensitive) || text.contains(QStringLiteral("Alphie"))
            || text.contains(alpha.email))
            found.append(text);
    return found;
}

// Holds the window and the tray panel and plays both accounts against one fake console. The order
// is serve, then sign in, then announceTask, which waits for a stream opened with that account's
// token. A failed ASSERT inside a helper ends only the helper, and the test itself goes on.
class AccountSwitchTest : public MainWindowFixture {
protected:
    AccountSwitchTest()
    {
        // Sections are saved per customer in the user defaults, which outlive a test. What an
        // earlier run left there would otherwise show up as this account's sections.
        UserDefaults::standard().remove(AppState::sectionsKeyPrefix + alpha.customer);
        UserDefaults::standard().remove(AppState::sectionsKeyPrefix + beta.customer);
        // Scripted before any account signs in, so the activity feed finds a stream to open;
        // announceTask later writes to it.
        fake.on("GET", "/api/events").stream();
    }
    ~AccountSwitchTest() override
    {
        // The panel is the test's to delete. It goes first, while the app it was built on still
        // exists.
        if (panel)
            delete panel;
        // The window refers to the app as well, so it is taken down here and not left to the order
        // of members. Its views are then gone before the streams below end.
        window.reset();
        for (FakeStream *stream : fake.streams())
            if (!stream->isFinished())
                stream->finish();
        // A test that stopped early may still have the upload's answer held.
        fake.releaseHeld();
        UserDefaults::standard().remove(AppState::sectionsKeyPrefix + alpha.customer);
        UserDefaults::standard().remove(AppState::sectionsKeyPrefix + beta.customer);
    }

    // What the console answers while `a` is signed in.
    void serve(const Account &a)
    {
        // The display name is built from the first word of the role name, so "Alpha Ledger" gives
        // "Alpha User" and this text can be found by the search as well. Calling serve for the
        // next account scripts the same paths again with that account's data.
        fake.on("GET", "/api/session")
            .json(200, json({{"authenticated", true},
                             {"customer_id", a.customer},
                             {"email", a.email},
                             {"display_name", a.roleName.section(QLatin1Char(' '), 0, 0) + " User"},
                             {"has_passkey", true},
                             {"enterprise", false}}));
        // The nickname is not part of the role: it comes in role_prefs, under the role's id, and
        // the two ids have to match.
        fake.on("GET", "/api/workforce")
            .json(200,
                  json({{"roles",
                         QJsonArray{QJsonObject{{"role_id", a.roleId}, {"name", a.roleName}, {"packs", QJsonArray()}}}},
                        {"role_prefs", QJsonObject{{a.roleId, QJsonObject{{"nickname", a.nickname}}}}}}));
        // The id is used twice, in the list and in the path of the messages. For Alpha it is
        // conv-cust-alpha, so a request for an old conversation gives itself away by its path.
        const QString conversationId = QStringLiteral("conv-") + a.customer;
        fake.on("GET", "/api/console/chat/conversations")
            .json(200, json({{"conversations",
                              QJsonArray{QJsonObject{{"id", conversationId},
                                                     {"session_id", "s-" + a.customer},
                                                     {"role_id", a.roleId},
                                                     {"name", a.conversation},
                                                     {"preview", a.message},
                                                     {"updated_at",
                                                      QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}}}}}));
        fake.on("GET", "/api/console/chat/conversations/" + conversationId.toUtf8() + "/messages")
            .json(200, json({{"messages", QJsonArray{QJsonObject{{"id", "m1"},
                                                                 {"role", "assistant"},
                                                                 {"content", a.message},
                                                                 {"ts", "2025-03-06T10:00:00Z"}}}}}));
        // storedFile fills in a usable file; the owner, role and key are then set to this
        // account's, for example uploads/Alpha report.pdf.
        StackmereFile file = storedFile(a.file);
        file.customerId = a.customer;
        file.roleId = a.roleId;
        file.s3Key = QStringLiteral("uploads/") + a.file;
        fake.on("GET", kConfig).json(200, configWith({file}, a.customer));
        fake.on("GET", "/api/notifications")
            .json(200, json({{"notifications", QJsonArray{QJsonObject{{"id", "n-" + a.customer},
                                                                      {"title", a.notification},
                                                                      {"body", a.notification + " body"},
                                                                      {"created_at", "2025-03-06T10:00:00Z"}}}}}));
        // alert_count goes with the one task, which is waiting for approval. Its id is the one
        // announceTask sends, so both sources speak of the same task.
        fake.on("GET", "/api/console/subagents")
            .json(200, json({{"subagents", QJsonArray{QJsonObject{{"id", "sa-" + a.customer},
                                                                  {"status", "approval_required"},
                                                                  {"label", a.task},
                                                                  {"task", a.task}}}},
                             {"alert_count", 1}}));
    }

    // The activity feed's stream, opened with the account's token, gets its task.
    void announceTask(const Account &a)
    {
        // Streams of an earlier sign-in may still be listed, so the token has to match and the
        // client must not have closed it. With several matches the last one is taken.
        FakeStream *stream = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (FakeStream *s : fake.streams())
                if (s->request().header("Authorization") == "Bearer " + a.token.toUtf8() && !s->clientClosed())
                    stream = s;
            return stream != nullptr;
        }));
        // The counts agree with the single task sent below: one waiting for approval and none in
        // any other state.
        const QJsonObject counts{{"approval_required", 1}, {"error", 0},    {"running", 0},
                                 {"waiting", 0},           {"complete", 0}, {"cancelled", 0}};
        // An event is its name, one data line and then an empty line; without the empty line the
        // client would go on waiting for the rest.
        stream->write("event: subagents\ndata: "
                      + json({{"subagents", QJsonArray{QJsonObject{{"id", "sa-" + a.customer},
                                                                   {"status", "approval_required"},
                                                                   {"task", a.task}}}},
                              {"counts", counts}})
                      + "\n\n");
    }

    // Null while nobody is signed in, which the test uses to see that the signed-in view has gone.
    MacRootView *root() const
    {
        for (MacRootView *r : window->findChildren<MacRootView *>())
            if (r->isVisible())
                return r;
        return nullptr;
    }
    // Needs a visible root view, so call it only while signed in. It gives null as long as no chat
    // is open.
    ChatView *chat() const
    {
        for (ChatView *c : root()->detail()->findChildren<ChatView *>())
            if (c->isVisible())
                return c;
        return nullptr;
    }

    // Everything shown: the window (with its sheets) and the tray panel; and what the
    // models behind them hold.
    QStringList everythingShown()
    {
        // The window and the panel must both exist before this is called.
        QStringList texts = textsIn(window.get());
        if (MacRootView *r = root()) {
            // Either sheet may be missing if it was never opened. One that also belongs to the
            // window is simply searched twice.
            for (QWidget *sheet : {r->filesSheet(), r->workSheet()})
                if (sheet)
                    texts += textsIn(sheet);
        }
        texts += textsIn(panel);
        // The models are asked as well as the widgets, so a leftover that no view shows at the
        // moment is still found.
        for (const AppNotification &n : app->notifications().unread())
            texts << n.title << n.body;
        for (const AgentActivity &task : app->agentStream().activeSubagents())
            texts << task.title();
        for (const WorkforceSection &section : app->workforceSections())
            texts << section.name;
        for (const StackmereUploader::Job &job : store.uploader().jobs())
            texts << job.filename;
        return texts;
    }

    // Signs `a` in through the sign-in sheet, as the user does.
    void signInWithTheSheet(const Account &a)
    {
        // The answers have to be in place before the sign-in ends, because the app starts loading
        // the account's data right after it.
        serve(a);
        // The password step asks for a code that does not come from an authenticator app, which
        // leads the sheet on to its code field.
        fake.on("POST", "/api/login")
            .json(200, json({{"success", true}, {"email", a.email}, {"requires_2fa", true}, {"totp", false}}));
        FakeAnswer verified = FakeAnswer::json(200, R"({"success":true})");
        // The token arrives as a cookie. The same value is later looked for as the bearer token of
        // this account's requests.
        verified.header("Set-Cookie", "kestrova_session=" + a.token.toUtf8() + "; Path=/; HttpOnly; Secure");
        fake.on("POST", "/api/verify-2fa").reply(verified);
        auto *useEmail = findVisible<QAbstractButton>(window.get(), "useEmailButton");
        ASSERT_TRUE(useEmail);
        useEmail->click();
        EmailLoginView *sheet = nullptr;
        // The condition also stores the sheet it finds, so the pointer is ready to use once the
        // wait succeeds.
        ASSERT_TRUE(waitUntil([&] { return (sheet = window->findChild<EmailLoginView *>()) && sheet->isVisible(); }));
        QTest::keyClicks(findVisible<QLineEdit>(sheet, "emailField"), a.email);
        findVisible<QAbstractButton>(sheet, "continueButton")->click();
        QLineEdit *code = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (code = findVisible<QLineEdit>(sheet, "digitCodeField")); }));
        // Any six digits would do, since the fake's answer does not depend on them.
        QTest::keyClicks(code, QStringLiteral("123456"));
        findVisible<QAbstractButton>(sheet, "verifyCodeButton")->click();
        ASSERT_TRUE(waitUntil([&] { return app->phase() == AppState::Phase::signedIn && root(); }));
        // The roles come from a request of their own and can arrive after the phase has changed.
        ASSERT_TRUE(waitUntil([&] { return !app->roles().isEmpty(); }));
    }

    // Created by the test and not by the fixture, so that the stored token can be put in place
    // first.
    std::unique_ptr<ContentView> window;
    QWidget *panel = nullptr;
};

}  // namespace

TEST_F(AccountSwitchTest, NothingOfTheFirstAccountShowsUnderTheNextOne)
{
    // Alpha, restored at launch from its kept token.
    serve(alpha);
    // Put in place before restoreSession runs, so that Alpha is signed in without the sheet.
    secrets.put(QStringLiteral("ai.kestrova.console"), QStringLiteral("session_token"), alpha.token.toUtf8());
    window = std::make_unique<ContentView>(*app);
    window->resize(1160, 760);
    window->show();
    runSync(app->restoreSession());
    ASSERT_EQ(app->phase(), AppState::Phase::signedIn);
    MenuBarExtra::Context panelContext;
    panel = MenuBarExtra::activityPanel(*app, panelContext, nullptr);
    panel->show();
    // Only possible now: the feed opens its stream once the session has been restored.
    announceTask(alpha);

    // Alpha at work: a section, the stored conversation open, the storage window,
    // an upload under way, the background work.
    ASSERT_TRUE(waitUntil([&] { return !app->roles().isEmpty(); }));
    // The section is made by hand and not served, so it checks what the app itself keeps for an
    // account.
    app->moveRole(alpha.roleId, app->createSection(QStringLiteral("Alpha team")).id);
    // The sidebar makes a row's widget once the row is laid out in or near the view.
    MacHistoryRow *historyRow = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (historyRow = findVisible<MacHistoryRow>(root(), "historyRow")); }));
    QTest::mouseClick(historyRow, Qt::LeftButton);
    // chat() is tested first because it is null until the click has opened the conversation.
    ASSERT_TRUE(waitUntil([&] { return chat() && !chat()->vm()->messages().isEmpty(); }));
    // With the first step of the upload unanswered, its job stays in the uploader and is still
    // under way at sign-out.
    fake.on("POST", kBegin).reply(FakeAnswer::json(200, "{}").held());
    const QString upload = QDir(records.path()).filePath(QStringLiteral("Alpha upload.txt"));
    writeFile(upload, "alpha bytes");
    chat()->importFiles({upload});
    ASSERT_TRUE(waitUntil([&] { return !store.uploader().jobs().isEmpty(); }));
    root()->setShowFiles(true);
    // The sheet opens before its files have been loaded, so the list is awaited and not just the
    // sheet.
    ASSERT_TRUE(waitUntil([&] {
        auto *list = root()->filesSheet()->findChild<StackmereFileList *>();
        return list && !list->files().isEmpty();
    }));
    ASSERT_TRUE(waitUntil(
        [&] { return !app->notifications().unread().isEmpty() && !app->agentStream().activeSubagents().isEmpty(); }));
    // Every kind of Alpha's data is on show before the switch.
    const QStringList before = alphaIn(everythingShown());
    // This guards the check after the switch: a text that was never found here would also be
    // missing there, and prove nothing. A text counts when it is part of a longer one, such as a
    // tooltip.
    for (const QString &name :
         {alpha.roleName, alpha.nickname, alpha.conversation, alpha.message, alpha.file, alpha.notification, alpha.task,
          QStringLiteral("Alpha team"), QStringLiteral("Alpha upload.txt")})
        EXPECT_TRUE(before.contains(name)
                    || std::any_of(before.begin(), before.end(), [&](const QString &t) { return t.contains(name); }))
            << name.toStdString();
    root()->setShowFiles(false);
    root()->setShowWork(true);
    ASSERT_TRUE(root()->workSheet());

    // Sign out from the profile menu, with the background work still open.
    auto *signOut = root()->findChild<QAction *>(QStringLiteral("signOutAction"));
    ASSERT_TRUE(signOut);
    // Triggering the action does what choosing it in the menu does, without having to open the
    // menu.
    signOut->trigger();
    // Both are awaited: the phase can change before the old view has left the window.
    ASSERT_TRUE(waitUntil([&] { return app->phase() == AppState::Phase::signedOut && !root(); }));
    // Alpha's upload gets its answer only after the sign-out. A late answer must not bring the job
    // back, as the check of the uploader below shows.
    fake.releaseHeld();
    // (The sections stay in memory, unseen, until the next account's are loaded.)
    QStringList signedOut = textsIn(window.get()) + textsIn(panel);
    // everythingShown is not used here because it includes the sections, which may still be in
    // memory at this point.
    for (const AppNotification &n : app->notifications().unread())
        signedOut << n.title;
    for (const AgentActivity &task : app->agentStream().activeSubagents())
        signedOut << task.title();
    EXPECT_EQ(alphaIn(signedOut), QStringList());
    EXPECT_TRUE(store.uploader().jobs().isEmpty());
    // No connection of Alpha's stays open (the feed's, the background work's).
    EXPECT_TRUE(waitUntil([&] {
        // Streams the client has closed stay in the fake's list, so only those still open count
        // against the switch.
        for (FakeStream *s : fake.streams())
            if (s->request().header("Authorization") == "Bearer " + alpha.token.toUtf8() && !s->clientClosed())
                return false;
        return true;
    }));

    // Beta, through the sign-in sheet.
    signInWithTheSheet(beta);
    // This also shows that the feed has connected again, since it waits for an open stream with
    // Beta's token.
    announceTask(beta);
    // Beta's data has to be there before Alpha's is looked for: an empty window would pass without
    // showing anything.
    ASSERT_TRUE(waitUntil([&] { return !root()->conversations().isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return !app->notifications().unread().isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return !app->agentStream().activeSubagents().isEmpty(); }));
    root()->setShowFiles(true);
    ASSERT_TRUE(waitUntil([&] {
        auto *list = root()->filesSheet()->findChild<StackmereFileList *>();
        return list && !list->files().isEmpty();
    }));
    const QStringList shown = everythingShown();
    // The sections are included this time, so those of Alpha must have been replaced by now.
    EXPECT_EQ(alphaIn(shown), QStringList());
    // Shows that the search does find this account's texts, so the empty result above means
    // something.
    EXPECT_TRUE(shown.contains(beta.file));
    EXPECT_TRUE(shown.contains(beta.conversation));
    EXPECT_TRUE(shown.contains(beta.notification));
    root()->setShowFiles(false);

    root()->setShowWork(true);
    auto *work = root()->workSheet()->findChild<MacBackgroundWorkView *>();
    ASSERT_TRUE(work);
    // Before the first load the list is empty whoever is signed in, so the tasks are read only
    // after it.
    ASSERT_TRUE(waitUntil([&] { return work->model().store().hasLoaded(); }));
    QStringList tasks;
    for (const Subagent &task : work->model().store().subagents())
        tasks << task.title();
    // An exact match: one task, and it is Beta's. A task of Alpha's beside it would fail here.
    EXPECT_EQ(tasks, QStringList{beta.task});
    EXPECT_EQ(alphaIn(everythingShown()), QStringList());

    // Nothing Alpha's went out with Beta's token either.
    for (const FakeRequest &r : fake.requests()) {
        // Only requests with Beta's token are looked at; Alpha's own earlier ones rightly carry
        // its customer id.
        if (r.header("Authorization") == "Bearer " + beta.token.toUtf8()) {
            // The path counts as well as the query, so /conversations/conv-cust-alpha/messages
            // would be caught too.
            EXPECT_FALSE(QString::fromUtf8(r.path + '?' + r.query).contains(alpha.customer)) << r.path.toStdString();
        }
    }
}
