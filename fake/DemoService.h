#pragma once

// The service behind DemoConsole: the accounts and what they hold, and the routes,
// one file per family of endpoints:
//   DemoConsole.cpp     the console, and the plumbing: routes, accounts by token, timers
//   DemoAccounts.cpp    sign-in, the session and passkeys; the accounts themselves
//   DemoWorkforce.cpp   the workforce, stored conversations and streamed chat answers
//   DemoStorage.cpp     the stored files of each account (FakeStackmere)
//   DemoBackground.cpp  background tasks, schedules and workflows
//   DemoEvents.cpp      the events stream and notifications
// Only fake/ includes it.

#include "fake/DemoConsole.h"
#include "fake/FakePasskeyServer.h"
#include "fake/FakeStackmere.h"

#include <QByteArray>
#include <QHash>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <utility>

namespace demo {

QByteArray compact(const QJsonObject &o);
QString now(qint64 offsetSeconds = 0);
QString shortId();
QByteArray digestOf(const QString &email);

struct TovrinKind {
    const char *name;
    const char *industry;
    const char *function;
    QStringList packs;
    const char *lastMessage;
};

struct Tovrin {
    QString id;
    QString name;
    const TovrinKind *kind = nullptr;
};

struct Task {
    QString id;
    QString label;
    QString roleId;
    QString status;
    QString task;
    QString result;
    QJsonObject input;  // the open question, if any
    QString createdAt;
    QString updatedAt;
    QJsonObject extra;  // more fields of the task (last error, e-mail state, …)
    QJsonObject work;   // more fields of its work (stage, activity, receipts, …)
};

struct StoredConversation {
    QString id;
    QString sessionId;
    QString roleId;
    QString name;  // empty: untitled
    QString preview;
    QString createdAt;
    QString updatedAt;
    QJsonArray messages;
};

// One answer being streamed, by run: what it has said so far and the directions it
// was given, so that steering, stopping and a resync have something to act on.
struct ChatRun {
    QString customerId;
    QPointer<FakeStream> stream;
    QString conversation;
    QString sessionId;
    QString roleId;
    QString question;
    QString sent;  // the message as sent: reply context and attachment note included
    QString said;
    // The directions received, by identifier, with what became of each: "applied"
    // once it is taken up in the text, "not_applied" when it came after the end.
    QList<std::pair<QString, QString>> steers;
    bool stopped = false;
    bool ended = false;
};

struct Account {
    QString customerId;
    QString email;
    QString displayName;
    QString company;
    QList<Tovrin> tovrins;
    QJsonObject prefs;  // Tovrin id → the preferences the user stored
    QList<Task> tasks;
    QJsonArray schedules;
    QJsonArray notifications;                 // newest first
    QList<StoredConversation> conversations;  // newest first
    QList<QPointer<FakeStream>> eventStreams;
    qint64 revision = 1;
    int turns = 0;
    int newsCount = 0;
};

// ===================================================================== the service

class DemoService : public QObject {
public:
    using Handler = std::function<FakeAnswer(const FakeRequest &)>;
    DemoService(DemoConsole &console, DemoConsole::Options options);
    FakeStackmere &storage() { return m_storage; }

    // Conversation, run, task and schedule paths carry identifiers the client makes
    // up; their routes are scripted the first time each path is asked for.
    void scriptFor(const QHttpServerRequest &request);

private:
    FakeStackmere::Options storageOptions();
    static QByteArray methodOf(QHttpServerRequest::Method method);
    void route(const QByteArray &method, const QByteArray &target, Handler handler);
    static QString bearerToken(const FakeRequest &r);
    Account *accountOf(const FakeRequest &r);

    // Wraps a handler of a signed-in request: others get 401.
    Handler authed(std::function<FakeAnswer(Account &, const FakeRequest &)> handler);
    static FakeAnswer ok(const QJsonObject &o) { return FakeAnswer::json(200, compact(o)); }

    // ----- accounts

    // The account of an address, made on first use.
    Account &account(const QString &email);
    Account makeAccount(const QString &email, const QString &customerId);

    // The Tovrin at `index` of the account's workforce (the last one when it is shorter).
    static const Tovrin &tovrinAt(const Account &a, int index);
    static QString tovrinName(const Account &a, const QString &id);
    void seedTasks(Account &a);
    void seedSchedules(Account &a);
    void seedNotifications(Account &a);
    void seedConversations(Account &a);

    // The first Tovrin keeps files of every kind (some shared with or by teammates,
    // one legacy, one without an exact reference, a 0-byte one and awkward names);
    // the second has two; the third's list fails to load; the others have none.
    void seedStorage(Account &a);
    QJsonObject session(const Account &a) const;

    // ----- sign-in

    bool hasPasskey(const QString &email) const;

    // A new session for the address: the answer carries it in the session cookie.
    FakeAnswer signIn(const QString &email, QJsonObject answer);
    static FakeAnswer refused(const QString &error);
    static FakeAnswer wrongEmailCode();

    // The passkey account that a registration or a passkey sign-in is for.
    FakePasskeyServer::Account passkeyAccount(const QString &email, const QString &token);

    // No one: its token is never handed out, so every registration is refused.
    static FakePasskeyServer::Account nobody();

    // The passkey server serves one account at a time; before each of its requests
    // it is pointed at the right one. A registration belongs to the session that
    // asks; a passkey sign-in to the address whose user handle the passkey carries,
    // and gets a new session (handed out only when the assertion checks out).
    void choosePasskeyAccount(const FakeRequest &r);

    // ----- background work

    QJsonObject taskJson(const Account &a, const Task &t) const;

    // The activity entry a task's status makes, in the words and states an activity
    // entry has (done, waiting, error, or none for work under way).
    static QJsonObject statusEvent(const QString &status);

    // A decision of the user's on a task: an entry in its activity, and the stage it
    // moves on to.
    static void noteDecision(Task &t, const QString &label, const QString &stage);
    static Task *task(Account &a, const QString &id);
    static QByteArray activityEvent(const Account &a);
    static void broadcast(Account &a, const QByteArray &bytes);
    static void addNotification(Account &a, const QString &title, const QString &body, const QString &type);
    void addNews(Account &a);
    void setStatus(Account &a, const QString &id, const QString &status, const QString &result = {});

    // Later, if the account still exists.
    void later(int ms, const QString &customerId, std::function<void(Account &)> work);

    // ----- the fixed routes

    void scriptFixedRoutes();
    void scriptSignInRoutes();
    void scriptWorkforceRoutes();
    void scriptEventRoutes();
    void scriptBackgroundRoutes();
    void scriptDynamicRoute(const QByteArray &method, const QByteArray &path);
    // The routes of a path a family scripts the first time it is asked for; false when
    // the path is none of the family's.
    bool scriptWorkforceRoute(const QByteArray &method, const QByteArray &path);
    bool scriptBackgroundRoute(const QByteArray &method, const QByteArray &path);

    // ----- chat

    // The stored conversation with that id, made when it is new.
    StoredConversation &conversationFor(Account &a, const QString &id, const QString &sessionId, const QString &roleId);

    // A conversation that just changed goes to the top of the history.
    static void touch(Account &a, StoredConversation &c);
    static QByteArray data(const QJsonObject &o) { return "data: " + compact(o) + "\n\n"; }

    static bool writable(const ChatRun &run);
    static QJsonObject runJson(const QString &id, const ChatRun &run);

    // The end of an answer: the server stores the turn and says so, then "done".
    void finishAnswer(const QString &runId, ChatRun &run);

    // The stored files an outgoing message attached, read from its attachment note
    // ("…to Stackmere: a.pdf (key: uploads/a.pdf), b.png (key: uploads/b.png). Read…"),
    // as the attachments of the stored message's metadata.
    QJsonArray attachmentsNamed(const QString &sent, const QString &customerId, const QString &roleId) const;

    // A direction sent into a running answer: taken up in the text at once, and the
    // answer says so ("applied"); one that comes after the end is not applied.
    QJsonObject steer(const QString &runId, const QString &conversation, const QString &steerId, const QString &text);

    // A stop asked for: the answer ends with what it has said so far.
    QJsonObject stop(const QString &runId, const QString &conversation);

    // The server's record of a run, with the stored turn.
    QJsonObject snapshot(const QString &runId, const QString &conversation);

    // Streams one chat answer: a run, a status, tool steps, the text in small pieces
    // at a pace slow enough to steer or stop, and an approval when the user asked
    // to send an e-mail. Answers take turns among shapes (a list, a code block, a
    // table, a long answer, links); a word in the message picks one.
    void answer(FakeStream &stream);
    void writeSteps(const QString &runId, QList<QJsonObject> steps, qsizetype next);

    DemoConsole &m_console;
    DemoConsole::Options m_options;
    FakePasskeyServer m_passkeys;
    FakeStackmere m_storage;
    QHash<QString, QString> m_sessions;         // session token → address
    QHash<QByteArray, QString> m_passkeyUsers;  // user handle → address
    std::map<QString, Account> m_accounts;      // by customer; a node map, so references stay valid
    QSet<QByteArray> m_scripted;
    QHash<QString, ChatRun> m_runs;
};

}  // namespace demo
