// A console server to try the client against, on this machine only:
//
//     build/fake-console &
//     KESTROVA_CONSOLE_BASE=http://127.0.0.1:8765 build/kestrova
//
// It serves one believable account: every way of signing in (the address decides
// which, see `signInKind` and --help), passkeys, a workforce of a dozen Tovrins (two
// starred, one nicknamed), stored conversations from today back to last month,
// streamed answers with tool steps (and an approval when asked to send an e-mail),
// background tasks with a live events stream, schedules, notifications, and Ledger's
// file storage (files of every kind, sharing, links, quota and uploads; Harbor's
// list fails to load). Everything lives in memory and is gone when it quits.

#include "support/FakeConsole.h"
#include "support/FakePasskeyServer.h"
#include "support/SamplePdf.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

const QString kCustomerId = QStringLiteral("cus_demo");
const QString kDemoConversation = QStringLiteral("conv-demo-0001");

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString now(qint64 offsetSeconds = 0)
{
    return QDateTime::currentDateTimeUtc().addSecs(offsetSeconds).toString(Qt::ISODateWithMs);
}

QString shortId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
}

#ifndef KESTROVA_PASSKEY_RP_ID
#error "KESTROVA_PASSKEY_RP_ID must be set by the build"
#endif

// What signing in with an address leads to, chosen by how its name part starts.
enum class SignInKind {
    emailCode,      // a six-digit code "sent by e-mail"
    authenticator,  // "totp…@": a code from an authenticator app, or a backup code
    enrol,          // "enroll…@": authenticator set-up, then recovery codes
    verifyFirst,    // "verify…@": the address is verified by e-mail, then set-up
};

SignInKind signInKind(const QString &email)
{
    const QString name = email.section(QLatin1Char('@'), 0, 0).toLower();
    if (name.startsWith(QLatin1String("totp")))
        return SignInKind::authenticator;
    if (name.startsWith(QLatin1String("enroll")))
        return SignInKind::enrol;
    if (name.startsWith(QLatin1String("verify")))
        return SignInKind::verifyFirst;
    return SignInKind::emailCode;
}

// Any six digits pass, except "000000", which shows what a wrong code looks like.
bool acceptedCode(const QString &code)
{
    static const QRegularExpression sixDigits(QStringLiteral("^\\d{6}$"));
    return sixDigits.match(code).hasMatch() && code != QLatin1String("000000");
}

// A backup code as the client sends it: letters, digits and hyphens, at least
// eight of them letters or digits.
bool acceptedBackupCode(const QString &code)
{
    static const QRegularExpression form(QStringLiteral("^[A-Z0-9-]+$"));
    return form.match(code).hasMatch() && QString(code).remove(QLatin1Char('-')).size() >= 8;
}

QString randomText(const QString &alphabet, int length)
{
    QString text;
    for (int i = 0; i < length; ++i)
        text += alphabet.at(QRandomGenerator::global()->bounded(int(alphabet.size())));
    return text;
}

// The user handle that passkeys of an address carry: opaque and stable.
QByteArray userHandleFor(const QString &email)
{
    return QCryptographicHash::hash("kestrova-demo-user:" + email.toLower().toUtf8(), QCryptographicHash::Sha256);
}

QString newToken()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces) + shortId();
}

struct Tovrin {
    QString id;
    QString name;
    QString industry;
    QString function;
    QStringList packs;
    QString lastMessage;
};

const QList<Tovrin> &tovrins()
{
    static const QList<Tovrin> list = {
        {"tov-ledger", "Ledger", "Finance", "Bookkeeping", {"finance", "email"},
         "March invoices are reconciled except two from Hartwell Supply."},
        {"tov-scout", "Scout", "Marketing", "Market research", {"research", "web"},
         "Here is this week's summary of competitor pricing."},
        {"tov-harbor", "Harbor", "Operations", "Customer support", {"support", "email", "calendar"},
         "Three tickets are waiting for a reply from you."},
        {"tov-quill", "Quill", "Marketing", "Copywriting", {"writing"}, "The spring newsletter draft is ready."},
        {"tov-atlas", "Atlas", "Operations", "Logistics", {"calendar"}, "Two shipments moved to Thursday."},
        {"tov-sage", "Sage", "People", "Recruiting", {"email"}, "Four candidates replied to the outreach."},
        {"tov-tally", "Tally", "Finance", "Payroll", {"finance"}, "Payroll for April is ready for review."},
        {"tov-beacon", "Beacon", "Sales", "Lead qualification", {"research"}, "Nine new leads came in overnight."},
        {"tov-juniper", "Juniper Vale", "Legal", "Contract review", {"email"}, "The Northbeam MSA has three open points."},
        {"tov-orbit", "Orbit", "Engineering", "Release notes", {"web"}, "Release 4.2 notes are drafted."},
        {"tov-fable", "Fable", "Marketing", "Social media", {"web"}, "Next week's posts are scheduled."},
        {"tov-mosaic", "Mosaic", "Design", "Brand assets", {"writing"}, "The logo variants are in the shared folder."},
    };
    return list;
}

QString tovrinName(const QString &id)
{
    for (const Tovrin &t : tovrins())
        if (t.id == id)
            return t.name;
    return QStringLiteral("your Tovrin");
}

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

// A result long enough to scroll, with the markdown answers carry.
QString pipelineReport()
{
    return QStringLiteral(
        "## Pipeline this week\n\n"
        "The pipeline grew **8%** to $1.42M across 31 open deals. Two deals moved to closing:\n\n"
        "- **Hartwell Supply** \u2014 renewal, $84k, signature expected Friday\n"
        "- **Northbeam** \u2014 new logo, $56k, legal review done\n\n"
        "### Risks\n\n"
        "1. Three deals have had no contact for 14 days.\n"
        "2. The Q2 forecast leans on one $200k deal at 40%.\n\n"
        "| Stage | Deals | Value |\n|---|---|---|\n| Qualified | 12 | $410k |\n| Proposal | 9 | $520k |\n"
        "| Closing | 4 | $300k |\n\nSee https://crm.example.com/pipeline for the full list.");
}

class DemoConsole : public FakeConsole {
public:
    explicit DemoConsole(quint16 port)
        : FakeConsole(nullptr, port), m_passkeys(*this, QStringLiteral(KESTROVA_PASSKEY_RP_ID), nobody())
    {
        const QJsonArray activity{
            QJsonObject{{"label", "Read the March bank statement"}, {"status", "done"}, {"at", now(-7000)}},
            QJsonObject{{"label", "Matched 46 of 48 lines to invoices"}, {"status", "done"}, {"at", now(-5400)}},
            QJsonObject{{"label", "Two payments need your approval"}, {"status", "waiting"}, {"at", now(-600)}}};
        m_tasks = {
            {"sa-1001", "Reconcile March invoices", "tov-ledger", "approval_required",
             "Match March bank lines to invoices and pay the two that are due.", {}, {}, now(-7200), now(-600),
             {}, QJsonObject{{"stage", "awaiting_approval"}, {"events", activity}}},
            {"sa-1002", "Competitor pricing brief", "tov-scout", "input_required",
             "Write a one-page brief on competitor pricing.", {},
             QJsonObject{{"id", "q1"},
                         {"question", "Which competitors should the brief cover?"},
                         {"kind", "choice"},
                         {"options", QJsonArray{"Top three", "Everyone we track", "Only new entrants"}}},
             now(-86400), now(-3600), {}, QJsonObject{{"stage", "gathering_sources"}}},
            {"sa-1003", "Weekly pipeline summary", "tov-harbor", "complete",
             "Summarise this week's sales pipeline.", pipelineReport(), {}, now(-172800), now(-90000),
             QJsonObject{{"notification_status", "accepted"}},
             QJsonObject{{"stage", "delivered"}, {"output_status", "saved_report"}, {"can_recheck", true},
                         {"receipts", QJsonArray{QJsonObject{{"recipient", "ana@northwind.example"}, {"status", "delivered"}},
                                                 QJsonObject{{"recipient", "sales-team@northwind.example"},
                                                             {"status", "queued"}}}}}},
            {"sa-1004", "Vendor contract review", "tov-harbor", "running", "Review the three vendor contracts for renewal risks.",
             {}, {}, now(-1800), now(-120), {}, QJsonObject{{"stage", "reading_documents"}}},
            {"sa-1005", "Tidy the shared drive", "tov-ledger", "queued", "Archive last year's folders.", {}, {},
             now(-300), now(-300), {}, {}},
            {"sa-1006", "Follow up on late invoices", "tov-ledger", "waiting",
             "Remind the three customers whose invoices are overdue.", {}, {}, now(-40000), now(-20000), {},
             QJsonObject{{"stage", "waiting_for_replies"}}},
            {"sa-1007", "Import the customer list", "tov-harbor", "error", "Import customers from the old CRM export.",
             {}, {}, now(-60000), now(-50000),
             QJsonObject{{"last_error", "The export file has no header row, so the columns can't be matched."},
                         {"notification_status", "failed"},
                         {"notification_error", "The mail service refused the recipient address."}},
             {}},
            {"sa-1008", "Draft the board update", "tov-scout", "cancelled", "Draft the quarterly board update.", {}, {},
             now(-400000), now(-390000), {}, {}},
            {"sa-1009", "Sync calendar holds", "tov-harbor", "paused", "Hold Fridays for the offsite planning.", {}, {},
             now(-7000), now(-6800), {}, {}},
            {"sa-1010", "Find the signed NDA", "tov-scout", "input_required", "Find the NDA signed with Northbeam.", {},
             QJsonObject{{"id", "q-url"}, {"question", "Where is the signed copy kept? Paste its link."}, {"kind", "url"}},
             now(-9000), now(-8000), {}, {}},
        };
        m_notifications = {
            QJsonObject{{"id", "n-201"},
                        {"title", "Ledger needs your approval"},
                        {"body", "Two invoices from Hartwell Supply are ready to pay."},
                        {"type", "approval"},
                        {"priority", "high"},
                        {"created_at", now(-600)}},
            QJsonObject{{"id", "n-200"},
                        {"title", "Weekly pipeline summary is ready"},
                        {"body", "Harbor finished the summary you scheduled."},
                        {"type", "task_complete"},
                        {"created_at", now(-90000)}},
        };
        // News keeps coming while the client runs, so that the desktop notifications,
        // the badge and the tray's recent list have something new to show.
        auto *news = new QTimer(this);
        connect(news, &QTimer::timeout, this, [this] { addNews(); });
        news->start(45000);
        // The contract review finishes a little after sign-in.
        QTimer::singleShot(75000, this, [this] {
            setStatus("sa-1004", "complete",
                      QStringLiteral("Two contracts renew cleanly; the third renews itself in March unless cancelled."));
            addNotification(QStringLiteral("Vendor contract review is ready"),
                            QStringLiteral("Harbor found one contract that renews itself in March."), "task_complete");
        });
        scriptFixedRoutes();
        connect(this, &FakeConsole::requestLogged, this, [this](const FakeRequest &r) {
            std::printf("%s %s\n", r.method.constData(), r.target.constData());
            std::fflush(stdout);
            choosePasskeyAccount(r);
        });
        auto *keepAlive = new QTimer(this);
        connect(keepAlive, &QTimer::timeout, this, [this] { broadcast(": keep-alive\n\n"); });
        keepAlive->start(15000);
    }

protected:
    // Conversation, run, task and schedule paths carry identifiers the client makes
    // up; their routes are scripted the first time each path is asked for.
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        const QByteArray method = methodOf(request.method());
        const QByteArray path = request.url().path(QUrl::FullyEncoded).toUtf8();
        if (!method.isEmpty() && !m_scripted.contains(method + ' ' + path))
            scriptDynamicRoute(method, path);
        return FakeConsole::handleRequest(request, socket);
    }

private:
    using Handler = std::function<FakeAnswer(const FakeRequest &)>;

    static QByteArray methodOf(QHttpServerRequest::Method method)
    {
        switch (method) {
        case QHttpServerRequest::Method::Get: return "GET";
        case QHttpServerRequest::Method::Post: return "POST";
        case QHttpServerRequest::Method::Put: return "PUT";
        case QHttpServerRequest::Method::Delete: return "DELETE";
        case QHttpServerRequest::Method::Patch: return "PATCH";
        default: return {};
        }
    }

    void route(const QByteArray &method, const QByteArray &target, Handler handler)
    {
        m_scripted.insert(method + ' ' + target);
        on(method, target).handle(std::move(handler));
    }

    static QString bearerToken(const FakeRequest &r)
    {
        const QByteArray auth = r.header("Authorization");
        return auth.startsWith("Bearer ") ? QString::fromUtf8(auth.mid(7)) : QString();
    }

    bool signedIn(const FakeRequest &r) const { return m_sessions.contains(bearerToken(r)); }

    // Wraps a handler of a signed-in request: others get 401.
    Handler authed(Handler handler) const
    {
        return [this, handler](const FakeRequest &r) {
            if (!signedIn(r))
                return FakeAnswer::json(401, R"({"error":"unauthorized"})");
            return handler(r);
        };
    }

    static FakeAnswer ok(const QJsonObject &o) { return FakeAnswer::json(200, compact(o)); }

    QJsonObject session(const QString &email) const
    {
        return {{"authenticated", true},
                {"customer_id", kCustomerId},
                {"email", email},
                {"company_name", "Northwind Studio"},
                {"display_name", "Ana Example"},
                {"enterprise", false},
                {"has_passkey", hasPasskey(email)}};
    }

    // --- sign-in

    bool hasPasskey(const QString &email) const
    {
        const QByteArray handle = userHandleFor(email);
        for (const FakePasskeyServer::Credential &credential : m_passkeys.credentials())
            if (credential.userId == handle)
                return true;
        return false;
    }

    // A new session for the address: the answer carries it in the session cookie.
    FakeAnswer signIn(const QString &email, QJsonObject answer)
    {
        const QString token = newToken();
        m_sessions.insert(token, email);
        answer.insert("success", true);
        answer.insert("customer_id", kCustomerId);
        answer.insert("email", email);
        return ok(answer).header("Set-Cookie",
                                 "kestrova_session=" + token.toUtf8() + "; Path=/; HttpOnly; SameSite=Lax");
    }

    static FakeAnswer refused(const QString &error)
    {
        return FakeAnswer::json(400, compact({{"success", false}, {"error", error}}));
    }

    static FakeAnswer wrongEmailCode()
    {
        return refused(QStringLiteral("That code didn't work. Enter the 6 digits from the e-mail."));
    }

    // The passkey account that a registration or a passkey sign-in is for.
    FakePasskeyServer::Account accountFor(const QString &email, const QString &token) const
    {
        FakePasskeyServer::Account account;
        account.customerId = kCustomerId;
        account.email = email;
        account.userId = userHandleFor(email);
        account.userName = email;
        account.displayName = QStringLiteral("Ana Example");
        account.sessionToken = token;
        return account;
    }

    // No one: its token is never handed out, so every registration is refused.
    static FakePasskeyServer::Account nobody()
    {
        FakePasskeyServer::Account account;
        account.email.clear();
        account.userName.clear();
        account.userId = "nobody";
        account.sessionToken = newToken();
        return account;
    }

    // The passkey server serves one account at a time; before each of its requests
    // it is pointed at the right one. A registration belongs to the session that
    // asks; a passkey sign-in to the address whose user handle the passkey carries,
    // and gets a new session (handed out only when the assertion checks out).
    void choosePasskeyAccount(const FakeRequest &r)
    {
        if (r.method != "POST" || !r.path.startsWith("/api/passkey/"))
            return;
        if (r.path == "/api/passkey/register-options" || r.path == "/api/passkey/register") {
            const QString token = bearerToken(r);
            if (!m_sessions.contains(token)) {
                m_passkeys.setAccount(nobody());
                return;
            }
            const QString email = m_sessions.value(token);
            m_passkeyUsers.insert(userHandleFor(email), email);
            m_passkeys.setAccount(accountFor(email, token));
        } else if (r.path == "/api/passkey/login") {
            const QString handle = r.json()
                                       .value("credential").toObject()
                                       .value("response").toObject()
                                       .value("userHandle").toString();
            const auto decoded = QByteArray::fromBase64Encoding(
                handle.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
            const QString email = decoded ? m_passkeyUsers.value(*decoded) : QString();
            if (email.isEmpty()) {
                m_passkeys.setAccount(nobody());
                return;
            }
            const QString token = newToken();
            m_sessions.insert(token, email);
            m_passkeys.setAccount(accountFor(email, token));
        }
    }

    QJsonObject taskJson(const Task &t) const
    {
        QJsonObject o{{"id", t.id},          {"status", t.status},       {"label", t.label},
                      {"origin", "chat"},    {"role_id", t.roleId},      {"task", t.task},
                      {"created_at", t.createdAt}, {"updated_at", t.updatedAt}, {"can_manage", true}};
        if (!t.result.isEmpty())
            o.insert("result", t.result);
        for (auto it = t.extra.begin(); it != t.extra.end(); ++it)
            o.insert(it.key(), it.value());
        QJsonObject work{{"version", 1}, {"revision", m_revision}};
        if (!t.input.isEmpty() && t.status == "input_required")
            work.insert("input", t.input);
        work.insert("events", QJsonArray{QJsonObject{{"id", t.id + "-e1"}, {"label", "Started"},
                                                     {"status", "done"}, {"at", t.createdAt}},
                                         QJsonObject{{"id", t.id + "-e2"}, {"label", "Status: " + t.status},
                                                     {"status", t.status}, {"at", t.updatedAt}}});
        for (auto it = t.work.begin(); it != t.work.end(); ++it)
            work.insert(it.key(), it.value());
        o.insert("work", work);
        return o;
    }

    Task *task(const QString &id)
    {
        for (Task &t : m_tasks)
            if (t.id == id)
                return &t;
        return nullptr;
    }

    QByteArray activityEvent() const
    {
        QJsonArray list;
        QJsonObject counts{{"approval_required", 0}, {"error", 0}, {"running", 0},
                           {"waiting", 0},           {"complete", 0}, {"cancelled", 0}};
        for (const Task &t : m_tasks) {
            list.append(QJsonObject{{"id", t.id}, {"status", t.status}, {"task", t.label}, {"updated_at", t.updatedAt}});
            const QString key = t.status == "input_required" ? QStringLiteral("waiting") : t.status;
            if (counts.contains(key))
                counts.insert(key, counts.value(key).toInt() + 1);
        }
        return "event: subagents\ndata: " + compact(QJsonObject{{"subagents", list}, {"counts", counts}}) + "\n\n";
    }

    void broadcast(const QByteArray &bytes)
    {
        m_eventStreams.removeAll(nullptr);
        for (const QPointer<FakeStream> &stream : std::as_const(m_eventStreams))
            if (!stream->isFinished() && !stream->clientClosed())
                stream->write(bytes);
    }

    void addNotification(const QString &title, const QString &body, const QString &type)
    {
        m_notifications.prepend(QJsonObject{{"id", "n-" + shortId()},
                                            {"title", title},
                                            {"body", body},
                                            {"type", type},
                                            {"created_at", now()}});
        // A few dozen are plenty for a trial.
        while (m_notifications.size() > 40)
            m_notifications.removeLast();
    }

    void addNews()
    {
        static const QList<std::pair<QString, QString>> news = {
            {QStringLiteral("Scout spotted a price change"),
             QStringLiteral("Northwind Labs cut their Team plan to $39 a seat.")},
            {QStringLiteral("A file was shared with you"), QStringLiteral("Q2 forecast.xlsx, shared by Dana.")},
            {QStringLiteral("Ledger filed 4 receipts"), QStringLiteral("March receipts are in the Finance folder.")},
        };
        const auto &[title, body] = news.at(m_newsCount++ % news.size());
        addNotification(title, body, QStringLiteral("info"));
    }

    void setStatus(const QString &id, const QString &status, const QString &result = {})
    {
        if (Task *t = task(id)) {
            t->status = status;
            t->updatedAt = now();
            if (!result.isEmpty())
                t->result = result;
            broadcast(activityEvent());
        }
    }

    void scriptFixedRoutes()
    {
        // --- sign-in: the address decides the way (see SignInKind)
        route("POST", "/api/login", [this](const FakeRequest &r) {
            const QString email = r.json().value("email").toString().trimmed();
            if (!email.contains('@'))
                return refused(QStringLiteral("Enter a valid e-mail address."));
            QJsonObject answer{{"success", true}, {"email", email}};
            if (hasPasskey(email) && !r.json().value("skip_passkey").toBool()) {
                answer.insert("passkey_available", true);
                return ok(answer);
            }
            answer.insert("requires_2fa", true);
            switch (signInKind(email)) {
            case SignInKind::emailCode: answer.insert("totp", false); break;
            case SignInKind::authenticator: answer.insert("totp", true); break;
            case SignInKind::enrol: answer.insert("enroll", true); break;
            case SignInKind::verifyFirst:
                answer.insert("enroll", true);
                answer.insert("email_first", true);
                break;
            }
            return ok(answer);
        });
        route("POST", "/api/verify-2fa", [this](const FakeRequest &r) {
            const QString email = r.json().value("email").toString().trimmed();
            const QString code = r.json().value("code").toString();
            if (signInKind(email) == SignInKind::authenticator) {
                if (!acceptedCode(code) && !acceptedBackupCode(code))
                    return refused(QStringLiteral("That code didn't work. Enter the current code from your "
                                                  "authenticator app, or one of your backup codes."));
            } else if (!acceptedCode(code)) {
                return wrongEmailCode();
            }
            return signIn(email, {});
        });
        // Verifying the address only says "go on with the set-up".
        route("POST", "/api/login/verify-enroll-email", [](const FakeRequest &r) {
            if (!acceptedCode(r.json().value("code").toString()))
                return wrongEmailCode();
            return ok({{"success", true}});
        });
        route("POST", "/api/login/enroll-email-resend", [](const FakeRequest &r) {
            std::printf("fake-console: a new code for %s (any six digits but 000000 will do)\n",
                        qPrintable(r.json().value("email").toString()));
            return FakeAnswer(204);
        });
        route("POST", "/api/login/enroll-begin", [](const FakeRequest &r) {
            const QString email = r.json().value("email").toString().trimmed();
            if (!email.contains('@'))
                return refused(QStringLiteral("Enter a valid e-mail address."));
            const QString secret = randomText(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), 32);
            const QString account = QString::fromUtf8(QUrl::toPercentEncoding(email));
            return ok({{"success", true},
                       {"secret", secret},
                       {"otpauth_uri",
                        "otpauth://totp/Kestrova:" + account + "?secret=" + secret + "&issuer=Kestrova"}});
        });
        route("POST", "/api/login/enroll-verify", [this](const FakeRequest &r) {
            if (!acceptedCode(r.json().value("code").toString()))
                return refused(QStringLiteral("That code didn't work. Enter the 6-digit code your authenticator "
                                              "app shows now."));
            QJsonArray recovery;
            const QString alphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
            for (int i = 0; i < 8; ++i)
                recovery.append(randomText(alphabet, 5) + '-' + randomText(alphabet, 5));
            return signIn(r.json().value("email").toString().trimmed(),
                          {{"company_name", "Northwind Studio"},
                           {"display_name", "Ana Example"},
                           {"enterprise", false},
                           {"recovery_codes", recovery}});
        });
        route("GET", "/api/session", [this](const FakeRequest &r) {
            if (!signedIn(r))
                return ok({{"authenticated", false}, {"customer_id", ""}, {"email", ""}, {"enterprise", false}});
            return ok(session(m_sessions.value(bearerToken(r))));
        });
        // The passkey routes belong to m_passkeys.
        for (const char *path : {"/api/passkey/register-options", "/api/passkey/register",
                                 "/api/passkey/login-options", "/api/passkey/login"})
            m_scripted.insert(QByteArray("POST ") + path);

        // --- workforce
        route("GET", "/api/workforce", authed([](const FakeRequest &) {
            QJsonArray roles;
            qint64 minutesAgo = 12;
            for (const Tovrin &t : tovrins()) {
                roles.append(QJsonObject{{"role_id", t.id},
                                         {"name", t.name},
                                         {"display_name", t.name},
                                         {"industry", t.industry},
                                         {"function", t.function},
                                         {"company_name", "Northwind Studio"},
                                         {"packs", QJsonArray::fromStringList(t.packs)},
                                         {"disabled_packs", QJsonArray()},
                                         {"last_active", now(-minutesAgo * 60)},
                                         {"last_message", t.lastMessage}});
                minutesAgo *= 7;
            }
            return ok({{"roles", roles},
                       {"role_prefs", QJsonObject{{"tov-scout", QJsonObject{{"starred", true}}},
                                                  {"tov-tally", QJsonObject{{"starred", true}}},
                                                  {"tov-harbor", QJsonObject{{"nickname", "Support desk"}}}}}});
        }));
        for (const Tovrin &t : tovrins()) {
            route("PUT", "/api/workforce/role-prefs/" + t.id.toUtf8(), authed([id = t.id](const FakeRequest &r) {
                return ok({{"ok", true}, {"role_id", id}, {"pref", r.json()}});
            }));
            route("GET",
                  "/api/stackmere/config?selection_scope=workflow&role_id=" + t.id.toUtf8() + "&fresh=1",
                  authed([id = t.id](const FakeRequest &) {
                      const auto file = [&id](const QString &path, bool versioned) {
                          QJsonObject f{{"filename", path.section('/', -1)},
                                        {"s3_key", id + "/" + path},
                                        {"bucket", "kestrova-files"},
                                        {"size", 48213 + path.size() * 1000},
                                        {"uploaded_at", now(-86400 * 3)}};
                          if (versioned)
                              f.insert("etag", QString::fromLatin1(
                                                   QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Md5).toHex()));
                          return f;
                      };
                      return ok({{"selection_scope", "workflow"},
                                 {"role_id", id},
                                 {"bucket", "kestrova-files"},
                                 {"files", QJsonArray{file("reports/Q1 report.pdf", true),
                                                      file("reports/Q4 2024 report.pdf", true),
                                                      file("contracts/Hartwell renewal.docx", true),
                                                      file("contracts/Northbeam MSA.pdf", true),
                                                      file("contracts/Old vendor terms.pdf", false),
                                                      file("notes/Pricing interviews.md", true),
                                                      file("notes/Board questions.txt", true)}}});
                  }));
        }
        scriptStorage();

        // --- conversations
        route("GET", "/api/console/chat/conversations", authed([](const FakeRequest &) {
            struct Stored {
                const char *id;
                const char *role;
                const char *name;
                const char *preview;
                qint64 hoursAgo;
            };
            // Today, yesterday, earlier this week and last month; one untitled.
            const Stored stored[] = {
                {"conv-demo-0001", "tov-ledger", "March close", "March invoices are reconciled except two\u2026", 3},
                {"conv-demo-0002", "tov-scout", "Competitor pricing", "Here is this week's summary of competitor pricing.", 5},
                {"conv-demo-0003", "tov-harbor", "", "Three tickets are waiting for a reply from you.", 28},
                {"conv-demo-0004", "tov-quill", "Spring newsletter", "", 30},
                {"conv-demo-0005", "tov-juniper", "Northbeam MSA review", "Clause 7.2 limits liability to fees paid in the last twelve months, which is lower than our standard.", 24 * 3},
                {"conv-demo-0006", "tov-tally", "April payroll", "Payroll for April is ready for review.", 24 * 5},
                {"conv-demo-0007", "tov-beacon", "Lead scoring", "Nine new leads came in overnight.", 24 * 12},
                {"conv-demo-0008", "tov-gone", "Old onboarding plan", "From a Tovrin that was removed.", 24 * 40},
            };
            QJsonArray list;
            for (const Stored &s : stored) {
                QJsonObject o{{"id", s.id},
                              {"session_id", QStringLiteral("macos-%1-%2").arg(s.role, s.id)},
                              {"role_id", s.role},
                              {"preview", s.preview},
                              {"message_count", 2},
                              {"created_at", now(-s.hoursAgo * 3600 - 600)},
                              {"updated_at", now(-s.hoursAgo * 3600)}};
                if (*s.name)
                    o.insert("name", s.name);
                list.append(o);
            }
            return ok({{"conversations", list}});
        }));

        // --- chat
        on("POST", "/api/chat").stream([this](FakeStream &stream) { answer(stream); });
        m_scripted.insert("POST /api/chat");
        route("POST", "/api/chat/approve", authed([](const FakeRequest &r) {
            const QJsonObject input = r.json().value("tool_input").toObject();
            const QString to = input.value("to").toString();
            return ok({{"success", true},
                       {"message", to.isEmpty() ? QStringLiteral("Action completed.")
                                                : QStringLiteral("E-mail sent to ") + to + "."}});
        }));

        // --- events and notifications
        on("GET", "/api/events").stream([this](FakeStream &stream) {
            if (!signedIn(stream.request())) {
                stream.begin(401, {{"Content-Type", "application/json"}});
                stream.write(R"({"error":"unauthorized"})");
                stream.finish();
                return;
            }
            stream.write(": connected\n\n" + activityEvent());
            m_eventStreams.append(&stream);
        });
        m_scripted.insert("GET /api/events");
        // Newest first; "since" is not applied, as the client de-duplicates.
        route("GET", "/api/notifications", authed([this](const FakeRequest &) {
            return ok({{"notifications", m_notifications}});
        }));

        // --- background work
        route("GET", "/api/console/subagents", authed([this](const FakeRequest &) {
            QJsonArray list;
            int alerts = 0;
            for (const Task &t : m_tasks) {
                list.append(taskJson(t));
                alerts += t.status == "approval_required" || t.status == "input_required";
            }
            return ok({{"subagents", list}, {"alert_count", alerts}});
        }));
        route("GET", "/api/console/scheduled-jobs", authed([this](const FakeRequest &) {
            return ok({{"jobs", m_schedules}});
        }));
        route("POST", "/api/console/scheduled-jobs", authed([this](const FakeRequest &r) {
            QJsonObject job = r.json();
            job.insert("job_id", "job-" + shortId());
            job.insert("can_edit", true);
            job.insert("run_count", 0);
            job.insert("next_run_at", double(QDateTime::currentSecsSinceEpoch() + 86400));
            m_schedules.append(job);
            return ok({{"ok", true}, {"job", job}});
        }));
        route("POST", "/api/console/workflows", authed([this](const FakeRequest &r) {
            const QJsonObject body = r.json();
            const QString kind = body.value("kind").toString();
            const QString title = kind == "brief"             ? QStringLiteral("Brief")
                                  : kind == "document_review" ? QStringLiteral("Document review")
                                                              : QStringLiteral("Comparison");
            const QJsonArray files = body.value("files").toArray();
            QJsonArray steps{QJsonObject{{"label", "Workflow started"}, {"status", "done"}, {"at", now()}}};
            for (const QJsonValue &f : files)
                steps.append(QJsonObject{{"label", "Reading " + f.toObject().value("key").toString().section('/', -1)},
                                         {"status", "waiting"}, {"at", now()}});
            Task t{"sa-" + shortId(), title + ": " + body.value("goal").toString().section('\n', 0, 0).left(60),
                   body.value("role_id").toString(QStringLiteral("tov-scout")), "running",
                   body.value("goal").toString(), {}, {}, now(), now(), {},
                   QJsonObject{{"stage", "reading_documents"}, {"events", steps}}};
            m_tasks.prepend(t);
            broadcast(activityEvent());
            const QString id = t.id;
            QTimer::singleShot(12000, this, [this, id] {
                if (Task *done = task(id))
                    done->work.insert("stage", "delivered");
                setStatus(id, "complete",
                          QStringLiteral("## Findings\n\n- The sources agree on the main point.\n"
                                         "- Two gaps need a decision from you.\n\nThe full readout is saved with the task."));
            });
            return ok({{"ok", true}, {"id", id}, {"duplicate", false}});
        }));
        m_schedules = QJsonArray{QJsonObject{{"job_id", "job-weekly-pipeline"},
                                             {"label", "Weekly pipeline summary"},
                                             {"prompt", "Summarise this week's sales pipeline."},
                                             {"cadence", "weekly"},
                                             {"weekly_day", 5},
                                             {"run_hour", 9},
                                             {"run_minute", 0},
                                             {"tz_offset_min", 0},
                                             {"role_id", "tov-harbor"},
                                             {"role_name", "Harbor"},
                                             {"enabled", true},
                                             {"next_run_at", double(QDateTime::currentSecsSinceEpoch() + 3 * 86400)},
                                             {"last_run_at", now(-4 * 86400)},
                                             {"last_status", "complete"},
                                             {"last_subagent_id", "sa-1003"},
                                             {"run_count", 6},
                                             {"can_edit", true},
                                             {"notify_on_complete", true}},
                                 QJsonObject{{"job_id", "job-morning-inbox"},
                                             {"label", "Morning inbox digest"},
                                             {"prompt", "Summarise yesterday's e-mails and flag anything urgent."},
                                             {"cadence", "weekdays"},
                                             {"run_hour", 7},
                                             {"run_minute", 30},
                                             {"role_id", "tov-ledger"},
                                             {"role_name", "Ledger"},
                                             {"enabled", false},
                                             {"next_run_at", double(QDateTime::currentSecsSinceEpoch() + 86400)},
                                             {"can_edit", true},
                                             {"notify_on_complete", false}},
                                 QJsonObject{{"job_id", "job-team-standup"},
                                             {"prompt", "Collect the team's stand-up notes."},
                                             {"cadence", "daily"},
                                             {"run_hour", 9},
                                             {"run_minute", 15},
                                             {"role_id", "tov-scout"},
                                             {"role_name", "Scout"},
                                             {"enabled", true},
                                             {"last_status", "partial success"},
                                             {"can_edit", false}}};
    }

    void scriptDynamicRoute(const QByteArray &method, const QByteArray &path)
    {
        static const QRegularExpression conversation(
            QStringLiteral("^/api/console/chat/conversations/([^/]+)(/messages|/run|/runs/([^/]+)(/steer|/stop)?)?$"));
        static const QRegularExpression subagent(
            QStringLiteral("^/api/console/subagents/([^/]+)(/approve|/deny|/cancel|/command)?$"));
        static const QRegularExpression schedule(QStringLiteral("^/api/console/scheduled-jobs/([^/]+)$"));
        const QString text = QString::fromUtf8(path);

        if (const auto m = conversation.match(text); m.hasMatch()) {
            const QString id = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
            const QString tail = m.captured(2);
            if (tail == "/messages" && method == "GET") {
                route(method, path, authed([id](const FakeRequest &) {
                    if (id != kDemoConversation)
                        return ok({{"messages", QJsonArray()}});
                    return ok({{"messages",
                                QJsonArray{QJsonObject{{"id", "m-1"}, {"role", "user"},
                                                       {"content", "Where are we with the March close?"},
                                                       {"ts", now(-3 * 3600)}},
                                           QJsonObject{{"id", "m-2"}, {"role", "assistant"},
                                                       {"content", "March invoices are reconciled except two from "
                                                                   "**Hartwell Supply**. Both are due Friday; "
                                                                   "shall I schedule the payments?"},
                                                       {"ts", now(-3 * 3600 + 40)}}}}});
                }));
            } else if (tail == "/messages" || (tail.isEmpty() && (method == "PUT" || method == "PATCH" || method == "POST"))) {
                route(method, path, authed([](const FakeRequest &) { return ok({{"ok", true}}); }));
            } else if (tail.isEmpty() && method == "DELETE") {
                route(method, path, authed([](const FakeRequest &) { return FakeAnswer(204); }));
            } else if (m.captured(4) == "/steer") {
                route(method, path, authed([this, id, run = m.captured(3)](const FakeRequest &r) {
                    return ok({{"run", steer(run, id, r.json().value("id").toString(), r.json().value("text").toString())}});
                }));
            } else if (m.captured(4) == "/stop") {
                route(method, path, authed([this, id, run = m.captured(3)](const FakeRequest &) {
                    return ok({{"run", stop(run, id)}});
                }));
            } else if (method == "GET") {
                route(method, path, authed([this, id, run = m.captured(3)](const FakeRequest &) {
                    return ok(snapshot(run, id));
                }));
            }
            return;
        }
        if (const auto m = subagent.match(text); m.hasMatch()) {
            const QString id = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
            const QString action = m.captured(2);
            route(method, path, authed([this, id, action](const FakeRequest &r) {
                Task *t = task(id);
                if (!t)
                    return FakeAnswer::json(404, R"({"error":"not found"})");
                if (action.isEmpty())
                    return ok({{"subagent", taskJson(*t)}});
                if (action == "/approve") {
                    setStatus(id, "running");
                    QTimer::singleShot(5000, this, [this, id] {
                        setStatus(id, "complete", QStringLiteral("Both invoices were paid; receipts are filed."));
                    });
                } else if (action == "/deny" || action == "/cancel") {
                    setStatus(id, "cancelled");
                } else {
                    const QJsonObject body = r.json();
                    ++m_revision;
                    QJsonArray events = t->work.value("events").toArray();
                    if (body.value("action").toString() == "recheck_saved") {
                        events.append(QJsonObject{{"label", "Re-checked the saved report"}, {"status", "done"}, {"at", now()}});
                        t->work.insert("events", events);
                        setStatus(id, t->status);
                        return ok({{"ok", true}, {"duplicate", false}});
                    }
                    const QString answer = body.value("answer").toString();
                    events.append(QJsonObject{{"label", "You answered: " + answer}, {"status", "done"}, {"at", now()}});
                    t->work.insert("events", events);
                    t->work.insert("stage", "writing");
                    setStatus(id, "running");
                    QTimer::singleShot(6000, this, [this, id, answer] {
                        setStatus(id, "complete",
                                  QStringLiteral("## Done\n\nFinished with your answer: **%1**.").arg(answer));
                    });
                    return ok({{"ok", true}, {"duplicate", false}});
                }
                Q_UNUSED(r);
                return FakeAnswer(204);
            }));
            return;
        }
        if (const auto m = schedule.match(text); m.hasMatch()) {
            const QString id = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
            route(method, path, authed([this, id, method](const FakeRequest &r) {
                for (qsizetype i = 0; i < m_schedules.size(); ++i) {
                    QJsonObject job = m_schedules.at(i).toObject();
                    if (job.value("job_id").toString() != id)
                        continue;
                    if (method == "DELETE") {
                        m_schedules.removeAt(i);
                        return FakeAnswer(204);
                    }
                    const QJsonObject changes = r.json();
                    for (auto it = changes.begin(); it != changes.end(); ++it)
                        job.insert(it.key(), it.value());
                    m_schedules.replace(i, job);
                    return ok({{"ok", true}});
                }
                return FakeAnswer::json(404, R"({"error":"not found"})");
            }));
        }
    }

    // One answer being streamed, by run: what it has said so far and the directions
    // it was given, so that steering, stopping and a resync have something to act on.
    struct ChatRun {
        QPointer<FakeStream> stream;
        QString conversation;
        QString question;
        QString said;
        QStringList steers;  // identifiers of the directions received
        bool stopped = false;
        bool ended = false;
    };

    static QByteArray data(const QJsonObject &o) { return "data: " + compact(o) + "\n\n"; }

    bool writable(const ChatRun &run) const
    {
        return !run.ended && run.stream && !run.stream->isFinished() && !run.stream->clientClosed();
    }

    QJsonObject runJson(const QString &id, const ChatRun &run, const QString &steerStatus) const
    {
        QJsonArray updates;
        for (const QString &steer : run.steers)
            updates.append(QJsonObject{{"id", steer}, {"status", steerStatus}});
        QJsonObject o{{"id", id},
                      {"conversation_id", run.conversation},
                      {"status", run.stopped ? "stopped" : run.ended ? "complete" : "running"},
                      {"updates", updates}};
        if (run.stopped)
            o.insert("stop_requested", true);
        return o;
    }

    // The end of an answer: the server stores the turn and says so, then "done".
    void finishAnswer(ChatRun &run)
    {
        if (!writable(run))
            return;
        run.stream->write(data({{"history", QJsonObject{{"conversation_id", run.conversation},
                                                       {"user_id", "m-u-" + shortId()},
                                                       {"assistant_id", "m-a-" + shortId()},
                                                       {"ts", now()}}}}));
        run.stream->write(data({{"history_saved", true}}));
        run.stream->write(data({{"done", true}, {"response", run.said}}));
        run.stream->write("data: [DONE]\n\n");
        run.stream->finish();
        run.ended = true;
    }

    // A direction sent into a running answer: acknowledged at once, taken up in the
    // text that follows.
    QJsonObject steer(const QString &runId, const QString &conversation, const QString &steerId, const QString &text)
    {
        auto it = m_runs.find(runId);
        if (it == m_runs.end())
            return QJsonObject{{"id", runId}, {"conversation_id", conversation}, {"status", "complete"}};
        ChatRun &run = it.value();
        run.steers.append(steerId);
        if (writable(run)) {
            const QString noted = QStringLiteral("\n\n*Noted \u2014 %1.*\n\n").arg(text);
            run.said += noted;
            run.stream->write(data({{"chunk", noted}}));
        }
        return runJson(runId, run, QStringLiteral("received"));
    }

    // A stop asked for: the answer ends with what it has said so far.
    QJsonObject stop(const QString &runId, const QString &conversation)
    {
        auto it = m_runs.find(runId);
        if (it == m_runs.end())
            return QJsonObject{{"id", runId}, {"conversation_id", conversation}, {"status", "complete"}};
        ChatRun &run = it.value();
        run.stopped = true;
        finishAnswer(run);
        return runJson(runId, run, QStringLiteral("applied"));
    }

    // The server's record of a run, with the stored turn.
    QJsonObject snapshot(const QString &runId, const QString &conversation)
    {
        auto it = m_runs.find(runId);
        if (it == m_runs.end()) {
            return {{"run", QJsonObject{{"id", runId.isEmpty() ? "run-latest" : runId},
                                        {"conversation_id", conversation},
                                        {"status", "complete"}}},
                    {"messages", QJsonArray()}};
        }
        const ChatRun &run = it.value();
        return {{"run", runJson(runId, run, QStringLiteral("applied"))},
                {"messages", QJsonArray{QJsonObject{{"id", "m-u-" + runId}, {"role", "user"},
                                                    {"content", run.question}, {"ts", now(-5)}},
                                        QJsonObject{{"id", "m-a-" + runId}, {"role", "assistant"},
                                                    {"content", run.said}, {"ts", now()}}}}};
    }

    // Streams one chat answer: a run, a status, tool steps, the text in small pieces
    // at a pace slow enough to steer or stop, and an approval when the user asked
    // to send an e-mail.
    void answer(FakeStream &stream)
    {
        if (!signedIn(stream.request())) {
            stream.begin(401, {{"Content-Type", "application/json"}});
            stream.write(R"({"error":"unauthorized"})");
            stream.finish();
            return;
        }
        const QJsonObject body = stream.request().json();
        const QString message = body.value("display_message").toString(body.value("message").toString());
        const QString conversation = body.value("conversation_id").toString();
        const QString name = tovrinName(body.value("role_id").toString());
        const bool wantsMail = message.contains(QStringLiteral("mail"), Qt::CaseInsensitive)
                               || message.contains(QStringLiteral("send"), Qt::CaseInsensitive);
        const QString runId = "run-" + shortId();
        ChatRun &run = m_runs[runId];
        run.stream = &stream;
        run.conversation = conversation;
        run.question = message;

        // Each step is written when its time comes, unless the answer ended meanwhile.
        QList<QJsonObject> steps;
        steps.append({{"run", QJsonObject{{"id", runId}, {"conversation_id", conversation}, {"status", "running"}}}});
        steps.append({{"status", QStringLiteral("Thinking\u2026")}});
        steps.append({{"tool_event", QJsonObject{{"tool", "web_search"}, {"seq", 1}, {"status", "running"},
                                                 {"label", "Searching the web"}}}});
        steps.append({{"tool_event", QJsonObject{{"tool", "web_search"}, {"seq", 1}, {"status", "done"},
                                                 {"activity_code", "results"}, {"result_count", 3}}}});
        steps.append({{"tool_event", QJsonObject{{"tool", "read_file"}, {"seq", 2}, {"status", "running"}}}});
        steps.append({{"tool_event", QJsonObject{{"tool", "read_file"}, {"seq", 2}, {"status", "done"},
                                                 {"summary", "Read 2 pages"}}}});
        QString text = QStringLiteral("Here is what I found about \u201c%1\u201d.\n\n"
                                      "- **Three sources** agree on the main point.\n"
                                      "- The most recent one is from last week.\n"
                                      "- One of them adds figures for the last quarter.\n\n")
                           .arg(message.left(80));
        text += wantsMail ? QStringLiteral("I drafted the e-mail; it goes out as soon as you approve it.")
                          : QStringLiteral("%1 can turn this into a short brief if you like.").arg(name);
        const QStringList words = text.split(QLatin1Char(' '));
        for (qsizetype i = 0; i < words.size(); i += 2)
            steps.append({{"chunk", words.mid(i, 2).join(QLatin1Char(' ')) + (i + 2 < words.size() ? " " : "")}});
        if (wantsMail) {
            steps.append({{"tool_event", QJsonObject{{"tool", "send_email"}, {"seq", 3}, {"status", "waiting"},
                                                     {"activity_code", "approval_required"}}}});
            steps.append({{"approval_required",
                           QJsonObject{{"tool_name", "send_email"},
                                       {"tool_input", QJsonObject{{"to", "jordan@hartwell.example"},
                                                                  {"subject", "March invoices"},
                                                                  {"body", "Hi Jordan, both March invoices are "
                                                                           "scheduled for payment on Friday. Best, Ana"}}},
                                       {"_signal_context", QJsonObject{{"run_id", runId}, {"step", 3}}},
                                       {"_signal_context_sig", "demo-signature"}}}});
        }

        // Paced like a real answer; the stream object belongs to the console.
        int delay = 0;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            delay += i < 6 ? 450 : 110;
            QTimer::singleShot(delay, this, [this, runId, step = steps.at(i)] {
                auto it = m_runs.find(runId);
                if (it == m_runs.end() || !writable(it.value()))
                    return;
                if (step.contains("chunk"))
                    it->said += step.value("chunk").toString();
                it->stream->write(data(step));
            });
        }
        QTimer::singleShot(delay + 80, this, [this, runId] {
            if (auto it = m_runs.find(runId); it != m_runs.end())
                finishAnswer(it.value());
        });
    }

    // --- file storage: Ledger keeps files of every kind (some shared with or by
    // teammates, one legacy, one without an exact reference, a 0-byte one and awkward
    // names); the other Tovrins have none. Uploads go through for real (one part of
    // up to 5 MB each), delete and share check the revision they replace.
    struct Stored {
        QJsonObject file;
        QByteArray bytes;
    };

    static QByteArray demoPng()
    {
        // A 2×2 checker, enough for the in-app image preview.
        return QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==");
    }

    static QByteArray demoPdf()
    {
        return onePagePdf("BT /F1 22 Tf 40 230 Td (Q1 report) Tj /F1 12 Tf 0 -30 Td "
                          "(Revenue 1.2M, costs 0.9M, margin 25%.) Tj ET");
    }

    void addStored(const QString &name, const QString &visibility, const QString &permission, QByteArray bytes,
                   qint64 ageSeconds, std::optional<qint64> size = std::nullopt, bool exact = true)
    {
        const QString id = QStringLiteral("f-") + shortId();
        QJsonObject f{{"filename", name},
                      {"size", size.value_or(bytes.size())},
                      {"uploaded_at", now(-ageSeconds)},
                      {"customer_id", kCustomerId},
                      {"role_id", "tov-ledger"},
                      {"visibility", visibility},
                      {"permission", permission},
                      {"file_id", id},
                      {"etag", "e-" + id},
                      {"revision", 1},
                      {"can_share", visibility == QLatin1String("private")},
                      {"can_delete", permission == QLatin1String("owner")},
                      {"can_external_link", visibility != QLatin1String("shared")}};
        if (exact) {
            f.insert("bucket", "kestrova-files");
            f.insert("s3_key", "tov-ledger/" + name);
        }
        if (visibility == QLatin1String("legacy"))
            f.insert("shared_from_role", "Harbor");
        m_stored.prepend({f, std::move(bytes)});
    }

    void seedStorage()
    {
        addStored("Vendor contracts.zip", "legacy", "viewer", QByteArray(180'000, 'z'), 86400 * 40);
        addStored("Board deck.pptx", "private", "owner", QByteArray(2'400'000, 'p'), 86400 * 12);
        addStored("Old export.csv", "private", "owner", {}, 86400 * 9, 5120, false);
        addStored("Team budget.xlsx", "shared", "editor", QByteArray(58'000, 'x'), 86400 * 6);
        addStored("Handbook.docx", "shared", "viewer", QByteArray(310'000, 'd'), 86400 * 4);
        addStored(QStringLiteral("\u05D3\u05D5\u05D7 \u05E8\u05D1\u05E2\u05D5\u05E0\u05D9 \u200Fsummary\u200E.txt"),
                  "private", "owner", "Quarterly summary in two languages.\n", 86400 * 3);
        addStored(QString(QStringLiteral("A very long file name that keeps going ")).repeated(7) + ".md", "private",
                  "owner", "# Notes\\n", 86400 * 2);
        addStored("empty.log", "private", "owner", {}, 86400 + 3600);
        addStored("receipts/March/Receipt 0042.png", "private", "owner", demoPng(), 7200);
        addStored("Q1 report.pdf", "private", "owner", demoPdf(), 1800);
        addStored("meeting notes.txt", "private", "owner",
                  "Close checklist\n\n1. Reconcile bank lines\n2. Chase the two open invoices\n3. Send the summary\n",
                  600);
        m_grants.insert(fileIdOf("Q1 report.pdf"),
                        QJsonArray{QJsonObject{{"user_id", "u-maya"}, {"name", "Maya Chen"},
                                               {"email", "maya@northwind.example"}, {"permission", "editor"},
                                               {"revision", 3}},
                                   QJsonObject{{"user_id", "u-omar"}, {"name", "Omar Haddad"},
                                               {"email", "omar@northwind.example"}, {"permission", "viewer"},
                                               {"revision", 5}},
                                   QJsonObject{{"user_id", "u-gone"}, {"permission", "viewer"}, {"revision", 2},
                                               {"available", false}}});
    }

    QString fileIdOf(const QString &name) const
    {
        for (const Stored &s : m_stored)
            if (s.file.value("filename").toString() == name)
                return s.file.value("file_id").toString();
        return {};
    }

    int storedIndex(const QString &fileId, const QString &key = {}) const
    {
        for (int i = 0; i < m_stored.size(); ++i) {
            const QJsonObject &f = m_stored[i].file;
            if ((!fileId.isEmpty() && f.value("file_id").toString() == fileId)
                || (!key.isEmpty() && f.value("s3_key").toString() == key))
                return i;
        }
        return -1;
    }

    qint64 usedBytes() const
    {
        qint64 used = 0;
        for (const Stored &s : m_stored)
            used += s.file.value("size").toInteger();
        return used;
    }

    void scriptStorage()
    {
        seedStorage();
        static const QJsonArray teammates{
            QJsonObject{{"user_id", "u-maya"}, {"name", "Maya Chen"}, {"email", "maya@northwind.example"}},
            QJsonObject{{"user_id", "u-omar"}, {"name", "Omar Haddad"}, {"email", "omar@northwind.example"}},
            QJsonObject{{"user_id", "u-lena"}, {"name", "Lena Fischer"}, {"email", "lena@northwind.example"}}};
        static const QByteArray conflict = R"({"error":"conflict","message":"The file changed on the server."})";

        route("GET", "/api/stackmere/personal/config", authed([this](const FakeRequest &r) {
            const QString role = r.queryItems().queryItemValue("role_id");
            if (role == QLatin1String("tov-harbor"))
                return FakeAnswer::json(503, R"({"error":"storage is unavailable"})");
            QJsonArray files;
            if (role == QLatin1String("tov-ledger"))
                for (const Stored &s : m_stored)
                    files.append(s.file);
            return ok({{"storage_mode", "personal"}, {"customer_id", kCustomerId}, {"role_id", role},
                       {"files", files}, {"pending_uploads", QJsonArray()}});
        }));
        route("GET", "/api/stackmere/quota", authed([this](const FakeRequest &r) {
            const bool ledger = r.queryItems().queryItemValue("role_id") == QLatin1String("tov-ledger");
            return ok({{"used_bytes", ledger ? usedBytes() : 0}, {"limit_bytes", qint64(10'000'000)}});
        }));
        auto download = [this](const FakeRequest &r) {
            const QUrlQuery q = r.queryItems();
            const int i = storedIndex(q.queryItemValue("file_id"), q.queryItemValue("key", QUrl::FullyDecoded));
            if (i < 0)
                return FakeAnswer::json(404, R"({"error":"not found"})");
            return FakeAnswer(200, m_stored[i].bytes).header("Content-Type", "application/octet-stream");
        };
        route("GET", "/api/stackmere/download", authed(download));
        // Office files come back as the demo PDF.
        route("GET", "/api/stackmere/convert-pdf", authed([](const FakeRequest &) {
            return FakeAnswer(200, demoPdf()).header("Content-Type", "application/pdf");
        }));
        route("POST", "/api/stackmere/personal/delete", authed([this](const FakeRequest &r) {
            const QJsonObject body = r.json();
            const int i = storedIndex(body.value("file_id").toString());
            if (i < 0)
                return FakeAnswer::json(404, R"({"error":"not found"})");
            if (m_stored[i].file.value("revision").toInteger() != body.value("expected_revision").toInteger())
                return FakeAnswer::json(409, conflict);
            m_stored.removeAt(i);
            return ok({{"success", true}});
        }));
        auto link = [this](const FakeRequest &r) {
            const QJsonObject body = r.json();
            const int i = storedIndex(body.value("file_id").toString(), body.value("key").toString());
            const QString name = i < 0 ? QStringLiteral("file") : m_stored[i].file.value("filename").toString();
            return ok({{"url", "https://files.kestrova.ai/l/" + shortId()},
                       {"filename", name.section('/', -1)},
                       {"expires_in", 7 * 86400}});
        };
        route("POST", "/api/stackmere/personal/link", authed(link));
        route("POST", "/api/stackmere/share", authed(link));
        route("GET", "/api/stackmere/personal/sharing", authed([this](const FakeRequest &r) {
            const QString id = r.queryItems().queryItemValue("file_id");
            return ok({{"file_id", id}, {"teammates", teammates}, {"grants", m_grants.value(id)}});
        }));
        route("POST", "/api/stackmere/personal/sharing", authed([this](const FakeRequest &r) {
            const QJsonObject body = r.json();
            const QString id = body.value("file_id").toString();
            const QString user = body.value("recipient_user_id").toString();
            QJsonArray grants = m_grants.value(id);
            int at = -1;
            for (int i = 0; i < grants.size(); ++i)
                if (grants[i].toObject().value("user_id").toString() == user)
                    at = i;
            const qint64 current = at < 0 ? 0 : grants[at].toObject().value("revision").toInteger();
            if (body.value("expected_revision").toInteger() != current)
                return FakeAnswer::json(409, conflict);
            QJsonObject grant = at < 0 ? QJsonObject{{"user_id", user}} : grants[at].toObject();
            for (const QJsonValue &t : teammates)
                if (t.toObject().value("user_id").toString() == user) {
                    grant.insert("name", t.toObject().value("name"));
                    grant.insert("email", t.toObject().value("email"));
                }
            grant.insert("permission", body.value("permission"));
            grant.insert("revision", current + 1);
            if (at < 0)
                grants.append(grant);
            else
                grants[at] = grant;
            m_grants.insert(id, grants);
            return ok({{"success", true}, {"grant", grant}});
        }));

        // Uploads: begin, part addresses on this server, complete publishes the file.
        route("POST", "/api/stackmere/personal/upload/begin", authed([this](const FakeRequest &r) {
            const QJsonObject body = r.json();
            const QString id = QStringLiteral("up-") + shortId();
            const qint64 size = body.value("size").toInteger();
            const qint64 partSize = 5 * 1024 * 1024;
            const int parts = int(std::max<qint64>(1, (size + partSize - 1) / partSize));
            for (int n = 1; n <= parts; ++n)
                presignedPartUrl(n, id);
            Upload u{body.value("filename").toString(), size, parts};
            m_uploads.insert(id, u);
            return ok({{"upload_id", id}, {"state", "uploading"}, {"bucket", "kestrova-files"},
                       {"key", "tov-ledger/" + u.name}, {"filename", u.name}, {"size", size},
                       {"part_size", partSize}, {"part_count", parts}});
        }));
        route("POST", "/api/stackmere/personal/upload/part-urls", authed([this](const FakeRequest &r) {
            const QString id = r.json().value("upload_id").toString();
            QJsonObject urls;
            for (const QJsonValue &v : r.json().value("parts").toArray())
                urls.insert(QString::number(v.toInteger()),
                            presignedPartUrl(int(v.toInteger()), id));
            return ok({{"urls", urls}, {"expires_in", 900}});
        }));
        auto finish = [this](const FakeRequest &r) {
            const QString id = r.json().value("upload_id").toString();
            if (!m_uploads.contains(id))
                return FakeAnswer::json(404, R"({"error":"not found"})");
            const Upload u = m_uploads.value(id);
            if (storedIndex({}, "tov-ledger/" + u.name) < 0) {
                addStored(u.name, "private", "owner", QByteArray(int(std::min<qint64>(u.size, 50'000'000)), 'u'), 0);
                m_stored.first().file.insert("size", u.size);
            }
            const QJsonObject f = m_stored[storedIndex({}, "tov-ledger/" + u.name)].file;
            return ok({{"upload_id", id}, {"state", "published"}, {"ok", true}, {"bucket", "kestrova-files"},
                       {"key", f.value("s3_key")}, {"filename", u.name}, {"size", u.size},
                       {"file_id", f.value("file_id")}, {"etag", f.value("etag")}, {"revision", 1}});
        };
        route("POST", "/api/stackmere/personal/upload/complete", authed(finish));
        route("POST", "/api/stackmere/personal/upload/status", authed(finish));
        route("POST", "/api/stackmere/personal/upload/abort", authed([](const FakeRequest &r) {
            return ok({{"upload_id", r.json().value("upload_id")}, {"state", "aborted"}, {"cancelled", true}});
        }));
    }

    QString presignedPartUrl(int n, const QString &uploadId)
    {
        if (!m_parts.contains({uploadId, n})) {
            FakePresignedPart &part = presignedPart(n, uploadId);
            m_scripted.insert("PUT " + part.url().path(QUrl::FullyEncoded).toUtf8());
            m_parts.insert({uploadId, n}, &part);
        }
        return m_parts.value({uploadId, n})->url().toString(QUrl::FullyEncoded);
    }

    struct Upload {
        QString name;
        qint64 size = 0;
        int parts = 1;
    };
    QList<Stored> m_stored;
    QHash<QString, QJsonArray> m_grants;
    QHash<QString, Upload> m_uploads;
    QHash<QPair<QString, int>, FakePresignedPart *> m_parts;

    QHash<QString, QString> m_sessions;  // session token → address
    FakePasskeyServer m_passkeys;
    QHash<QByteArray, QString> m_passkeyUsers;  // user handle → address
    QSet<QByteArray> m_scripted;
    QList<Task> m_tasks;
    QJsonArray m_notifications;  // newest first
    int m_newsCount = 0;
    QJsonArray m_schedules;
    QList<QPointer<FakeStream>> m_eventStreams;
    qint64 m_revision = 1;
    QHash<QString, ChatRun> m_runs;
};

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fake-console"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A fake Kestrova console server on 127.0.0.1 for trying the client locally.\n"
        "\n"
        "The e-mail address decides how signing in goes (by how its name part starts):\n"
        "  any address      a six-digit code \"sent by e-mail\"\n"
        "  totp…@…          a code from an authenticator app, or a backup code\n"
        "                   (8 or more letters and digits, e.g. ABCDE-12345)\n"
        "  enroll…@…        authenticator set-up with a QR code, then recovery codes\n"
        "  verify…@…        a code to verify the address first (\"Resend code\" works),\n"
        "                   then the same set-up\n"
        "Any six digits pass as a code, except 000000, which is always wrong.\n"
        "An address without \"@\" is refused.\n"
        "\n"
        "After signing in, \"Set up passkey\" registers a passkey for that address (relying\n"
        "party \"" KESTROVA_PASSKEY_RP_ID "\", as the client is built). From then on the address is\n"
        "offered its passkey first, and \"Sign in with passkey\" on the landing view signs\n"
        "in with it. Passkeys last as long as this server runs; the client keeps its keys.\n"
        "\n"
        "Chats answer with tool steps and streamed text, slowly enough to steer (type while\n"
        "it answers), stop, or queue a follow-up. Ask a Tovrin to send an e-mail to see an\n"
        "approval."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("The port to listen on (default 8765)."),
                                        QStringLiteral("port"), QStringLiteral("8765"));
    parser.addOption(portOption);
    parser.process(app);

    bool valid = false;
    const uint port = parser.value(portOption).toUInt(&valid);
    if (!valid || port == 0 || port > 65535) {
        std::fprintf(stderr, "fake-console: --port needs a number from 1 to 65535\n");
        return 2;
    }
    DemoConsole console{quint16(port)};
    if (console.port(FakeConsole::Scheme::http) != port) {
        std::fprintf(stderr, "fake-console: cannot listen on 127.0.0.1:%u (is it in use?)\n", port);
        return 1;
    }
    std::printf("fake-console: listening on http://127.0.0.1:%u\n"
                "Run the client with KESTROVA_CONSOLE_BASE=http://127.0.0.1:%u\n",
                port, port);
    std::fflush(stdout);
    return app.exec();
}
