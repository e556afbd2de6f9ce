#include "support/DemoConsole.h"

#include "support/FakePasskeyServer.h"
#include "support/FakeStackmere.h"
#include "support/SamplePdf.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QHttpServerRequest>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <cstdio>
#include <functional>
#include <map>

namespace {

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

QByteArray digestOf(const QString &email)
{
    return QCryptographicHash::hash(email.trimmed().toLower().toUtf8(), QCryptographicHash::Sha256);
}

QString newToken()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces) + shortId();
}

// "ana.example@…" gives "Ana Example"; "totp7@…" gives "Totp".
QString nameFromAddress(const QString &email)
{
    const QString local = email.section(QLatin1Char('@'), 0, 0);
    QStringList words;
    for (const QString &part : local.split(QRegularExpression(QStringLiteral("[._+\\-]+")), Qt::SkipEmptyParts)) {
        QString word = part;
        word.remove(QRegularExpression(QStringLiteral("\\d+")));
        if (!word.isEmpty())
            words.append(word.left(1).toUpper() + word.mid(1).toLower());
    }
    return words.isEmpty() ? QStringLiteral("Demo User") : words.join(QLatin1Char(' '));
}

// "ana@northwind.example" gives "Northwind".
QString companyFromAddress(const QString &email)
{
    const QString label = email.section(QLatin1Char('@'), 1).section(QLatin1Char('.'), 0, 0);
    if (label.isEmpty())
        return QStringLiteral("Northwind Studio");
    return label.left(1).toUpper() + label.mid(1).toLower();
}

// ---- sample files

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 85);
    return bytes;
}

// A receipt-like picture: a paper slip on a soft gradient. Valid PNG, any viewer reads it.
QByteArray receiptPng()
{
    QImage image(480, 320, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 480, 320);
    sky.setColorAt(0, QColor(0x3a, 0x7b, 0xd5));
    sky.setColorAt(1, QColor(0x00, 0xd2, 0xff));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(0xfa, 0xfa, 0xf7));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(150, 30, 180, 260), 8, 8);
    p.setBrush(QColor(0xd0, 0xd4, 0xdc));
    for (int line = 0; line < 8; ++line)
        p.drawRect(QRectF(170, 60 + line * 24, line % 3 == 2 ? 90 : 140, 8));
    p.setBrush(QColor(0x2e, 0x7d, 0x32));
    p.drawRect(QRectF(170, 260, 70, 12));
    p.end();
    return encoded(image, "PNG");
}

// A landscape photo stand-in: hills under a sunset, as JPEG.
QByteArray landscapeJpeg()
{
    QImage image(800, 533, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 533);
    sky.setColorAt(0, QColor(0xff, 0x9a, 0x5a));
    sky.setColorAt(0.6, QColor(0xff, 0xd2, 0x94));
    sky.setColorAt(1, QColor(0xf6, 0xe7, 0xc1));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xf1, 0xd0));
    p.drawEllipse(QPointF(560, 260), 60, 60);
    p.setBrush(QColor(0x5b, 0x7a, 0x4a));
    p.drawEllipse(QRectF(-200, 330, 800, 500));
    p.setBrush(QColor(0x3e, 0x5c, 0x36));
    p.drawEllipse(QRectF(300, 380, 900, 500));
    p.end();
    return encoded(image, "JPEG");
}

QByteArray reportPdf(const QString &title)
{
    QByteArray t;
    for (const QChar c : title)
        t += (c.unicode() >= 0x20 && c.unicode() < 0x7F && c != u'(' && c != u')' && c != u'\\') ? char(c.unicode())
                                                                                                 : '?';
    return onePagePdf("BT /F1 22 Tf 40 230 Td (" + t
                      + ") Tj /F1 12 Tf 0 -30 Td "
                        "(Revenue 1.2M, costs 0.9M, margin 25%.) Tj ET");
}

// ---- the demo's people and work

struct TovrinKind {
    const char *name;
    const char *industry;
    const char *function;
    QStringList packs;
    const char *lastMessage;
};

const QList<TovrinKind> &tovrinPool()
{
    static const QList<TovrinKind> pool = {
        {"Ledger",
         "Finance",
         "Bookkeeping",
         {"finance", "email"},
         "March invoices are reconciled except two from Hartwell Supply."},
        {"Scout",
         "Marketing",
         "Market research",
         {"research", "web"},
         "Here is this week's summary of competitor pricing."},
        {"Harbor",
         "Operations",
         "Customer support",
         {"support", "email", "calendar"},
         "Three tickets are waiting for a reply from you."},
        {"Quill", "Marketing", "Copywriting", {"writing"}, "The spring newsletter draft is ready."},
        {"Atlas", "Operations", "Logistics", {"calendar"}, "Two shipments moved to Thursday."},
        {"Sage", "People", "Recruiting", {"email"}, "Four candidates replied to the outreach."},
        {"Tally", "Finance", "Payroll", {"finance"}, "Payroll for April is ready for review."},
        {"Beacon", "Sales", "Lead qualification", {"research"}, "Nine new leads came in overnight."},
        {"Juniper Vale", "Legal", "Contract review", {"email"}, "The Northbeam MSA has three open points."},
        {"Orbit", "Engineering", "Release notes", {"web"}, "Release 4.2 notes are drafted."},
        {"Fable", "Marketing", "Social media", {"web"}, "Next week's posts are scheduled."},
        {"Mosaic", "Design", "Brand assets", {"writing"}, "The logo variants are in the shared folder."},
    };
    return pool;
}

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

// The body of one answer, by its shape: each shows another part of the chat's rendering.
QString answerText(int shape, const QString &question, const QString &name)
{
    const QString topic = question.left(80);
    switch (shape) {
    case 1:
        return QStringLiteral("Here is a small script that totals the invoices for \u201c%1\u201d:\n\n"
                              "```python\nimport csv\n\n"
                              "def total(path):\n    with open(path) as f:\n"
                              "        return sum(float(row[\"amount\"]) for row in csv.DictReader(f))\n\n"
                              "print(f\"{total('march.csv'):.2f}\")\n```\n\n"
                              "Run it next to the export; it prints the total with two decimals.")
            .arg(topic);
    case 2:
        return QStringLiteral("I compared the three options for \u201c%1\u201d:\n\n"
                              "| Option | Cost | Time | Risk |\n|---|---:|---|---|\n"
                              "| Keep the current vendor | $12,400 | now | low |\n"
                              "| Switch to Northbeam | $9,800 | 6 weeks | medium |\n"
                              "| Build it in-house | $21,000 | 4 months | high |\n\n"
                              "Switching saves about **21%** a year once the migration is done.")
            .arg(topic);
    case 3: {
        QString text = QStringLiteral("## A closer look at \u201c%1\u201d\n\n").arg(topic);
        const QStringList sections{QStringLiteral("What happened"), QStringLiteral("Why it matters"),
                                   QStringLiteral("What I checked"), QStringLiteral("What I suggest"),
                                   QStringLiteral("Open questions")};
        for (int i = 0; i < sections.size(); ++i) {
            text += QStringLiteral("### %1. %2\n\n").arg(i + 1).arg(sections[i]);
            text += QStringLiteral("The figures for this part come from the March export and last quarter's "
                                   "report. They agree within a rounding error, except for the two invoices "
                                   "from Hartwell Supply, which were booked twice and then credited once. ");
            text += QStringLiteral("That leaves a difference of $1,240 that nobody has explained yet, and it "
                                   "shows up again in the cash-flow forecast for April and May.\n\n");
            text += QStringLiteral("- the first point of this part, in a sentence or two\n"
                                   "- a second point, with *emphasis* where it helps\n"
                                   "- a third point that links to the source\n\n");
        }
        text += QStringLiteral("That is everything I found; %1 can keep an eye on it next week.").arg(name);
        return text;
    }
    case 4:
        return QStringLiteral("The best summary of \u201c%1\u201d is in the shared report: "
                              "[Q1 review](https://example.com/reports/q1-review). The raw numbers are at "
                              "https://example.com/data/q1.csv if you want to check them yourself.")
            .arg(topic);
    default:
        return QStringLiteral("Here is what I found about \u201c%1\u201d.\n\n"
                              "- **Three sources** agree on the main point.\n"
                              "- The most recent one is from last week.\n"
                              "- One of them adds figures for the last quarter.\n\n"
                              "%2 can turn this into a short brief if you like.")
            .arg(topic, name);
    }
}

}  // namespace

// ===================================================================== the service

class DemoService : public QObject {
public:
    using Handler = std::function<FakeAnswer(const FakeRequest &)>;

    DemoService(DemoConsole &console, DemoConsole::Options options)
        : m_console(console)
        , m_options(std::move(options))
        , m_passkeys(console, m_options.passkeyRpId, nobody())
        , m_storage(console, storageOptions())
    {
        scriptFixedRoutes();
        connect(&console, &FakeConsole::requestLogged, this, [this](const FakeRequest &r) {
            if (m_options.printRequests) {
                std::printf("%s %s\n", r.method.constData(), r.target.constData());
                std::fflush(stdout);
            }
            choosePasskeyAccount(r);
        });
        if (m_options.live) {
            // News keeps coming while the client runs, so that the desktop notifications,
            // the badge and the tray's recent list have something new to show.
            auto *news = new QTimer(this);
            connect(news, &QTimer::timeout, this, [this] {
                for (auto &[id, account] : m_accounts)
                    addNews(account);
            });
            news->start(45000);
            auto *keepAlive = new QTimer(this);
            connect(keepAlive, &QTimer::timeout, this, [this] {
                for (auto &[id, account] : m_accounts)
                    broadcast(account, ": keep-alive\n\n");
            });
            keepAlive->start(15000);
        }
    }

    FakeStackmere &storage() { return m_storage; }

    // Conversation, run, task and schedule paths carry identifiers the client makes
    // up; their routes are scripted the first time each path is asked for.
    void scriptFor(const QHttpServerRequest &request)
    {
        const QByteArray method = methodOf(request.method());
        const QByteArray path = request.url().path(QUrl::FullyEncoded).toUtf8();
        if (!method.isEmpty() && !m_scripted.contains(method + ' ' + path))
            scriptDynamicRoute(method, path);
    }

private:
    FakeStackmere::Options storageOptions()
    {
        FakeStackmere::Options o;
        o.customerOf = [this](const FakeRequest &r) -> std::optional<QString> {
            const Account *account = accountOf(r);
            return account ? std::optional<QString>(account->customerId) : std::nullopt;
        };
        return o;
    }

    static QByteArray methodOf(QHttpServerRequest::Method method)
    {
        switch (method) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Post:
            return "POST";
        case QHttpServerRequest::Method::Put:
            return "PUT";
        case QHttpServerRequest::Method::Delete:
            return "DELETE";
        case QHttpServerRequest::Method::Patch:
            return "PATCH";
        default:
            return {};
        }
    }

    void route(const QByteArray &method, const QByteArray &target, Handler handler)
    {
        m_scripted.insert(method + ' ' + target);
        m_console.on(method, target).handle(std::move(handler));
    }

    static QString bearerToken(const FakeRequest &r)
    {
        const QByteArray auth = r.header("Authorization");
        return auth.startsWith("Bearer ") ? QString::fromUtf8(auth.mid(7)) : QString();
    }

    Account *accountOf(const FakeRequest &r)
    {
        const auto session = m_sessions.constFind(bearerToken(r));
        if (session == m_sessions.cend())
            return nullptr;
        return &account(session.value());
    }

    // Wraps a handler of a signed-in request: others get 401.
    Handler authed(std::function<FakeAnswer(Account &, const FakeRequest &)> handler)
    {
        return [this, handler](const FakeRequest &r) {
            Account *account = accountOf(r);
            if (!account)
                return FakeAnswer::json(401, R"({"error":"unauthorized"})");
            return handler(*account, r);
        };
    }

    static FakeAnswer ok(const QJsonObject &o) { return FakeAnswer::json(200, compact(o)); }

    // ----- accounts

    // The account of an address, made on first use.
    Account &account(const QString &email)
    {
        const QString customerId = DemoConsole::customerIdFor(email);
        auto it = m_accounts.find(customerId);
        if (it == m_accounts.end())
            it = m_accounts.emplace(customerId, makeAccount(email.trimmed(), customerId)).first;
        return it->second;
    }

    Account makeAccount(const QString &email, const QString &customerId)
    {
        Account a;
        a.customerId = customerId;
        a.email = email;
        a.displayName = nameFromAddress(email);
        a.company = companyFromAddress(email);

        // Each address has its own workforce: the pool in an order of its own.
        const QList<TovrinKind> &pool = tovrinPool();
        const int offset = int(quint8(digestOf(email).at(0)) % pool.size());
        for (int i = 0; i < std::max(1, m_options.tovrins); ++i) {
            const TovrinKind &kind = pool.at((offset + i) % pool.size());
            const int round = i / int(pool.size());
            const QString base = QString::fromUtf8(kind.name).toLower().remove(QLatin1Char(' '));
            Tovrin t;
            t.id = QStringLiteral("tov-") + base + (round ? QStringLiteral("-%1").arg(round + 1) : QString());
            t.name = QString::fromUtf8(kind.name) + (round ? QStringLiteral(" %1").arg(round + 1) : QString());
            t.kind = &kind;
            a.tovrins.append(t);
        }
        // Two starred, one nicknamed.
        if (a.tovrins.size() > 1)
            a.prefs.insert(a.tovrins[1].id, QJsonObject{{"starred", true}});
        if (a.tovrins.size() > 6)
            a.prefs.insert(a.tovrins[6].id, QJsonObject{{"starred", true}});
        if (a.tovrins.size() > 2)
            a.prefs.insert(a.tovrins[2].id, QJsonObject{{"nickname", "Support desk"}});

        seedTasks(a);
        seedSchedules(a);
        seedNotifications(a);
        seedConversations(a);
        seedStorage(a);

        if (m_options.live) {
            // The contract review finishes a little after the first sign-in.
            QTimer::singleShot(75000, this, [this, customerId] {
                auto it = m_accounts.find(customerId);
                if (it == m_accounts.end())
                    return;
                setStatus(it->second, QStringLiteral("sa-1004"), QStringLiteral("complete"),
                          QStringLiteral(
                              "Two contracts renew cleanly; the third renews itself in March unless cancelled."));
                addNotification(it->second, QStringLiteral("Vendor contract review is ready"),
                                QStringLiteral("Harbor found one contract that renews itself in March."),
                                QStringLiteral("task_complete"));
            });
        }
        return a;
    }

    // The Tovrin at `index` of the account's workforce (the last one when it is shorter).
    static const Tovrin &tovrinAt(const Account &a, int index)
    {
        return a.tovrins.at(std::min<qsizetype>(index, a.tovrins.size() - 1));
    }

    static QString tovrinName(const Account &a, const QString &id)
    {
        for (const Tovrin &t : a.tovrins)
            if (t.id == id)
                return t.name;
        return QStringLiteral("your Tovrin");
    }

    void seedTasks(Account &a)
    {
        const QString first = tovrinAt(a, 0).id, second = tovrinAt(a, 1).id, third = tovrinAt(a, 2).id;
        const QJsonArray activity{
            QJsonObject{{"label", "Read the March bank statement"}, {"status", "done"}, {"at", now(-7000)}},
            QJsonObject{{"label", "Matched 46 of 48 lines to invoices"}, {"status", "done"}, {"at", now(-5400)}},
            QJsonObject{{"label", "Two payments need your approval"}, {"status", "waiting"}, {"at", now(-600)}}};
        a.tasks = {
            {"sa-1001",
             "Reconcile March invoices",
             first,
             "approval_required",
             "Match March bank lines to invoices and pay the two that are due.",
             {},
             {},
             now(-7200),
             now(-600),
             {},
             QJsonObject{{"stage", "awaiting_approval"}, {"events", activity}}},
            {"sa-1002",
             "Competitor pricing brief",
             second,
             "input_required",
             "Write a one-page brief on competitor pricing.",
             {},
             QJsonObject{{"id", "q1"},
                         {"question", "Which competitors should the brief cover?"},
                         {"kind", "choice"},
                         {"options", QJsonArray{"Top three", "Everyone we track", "Only new entrants"}}},
             now(-86400),
             now(-3600),
             {},
             QJsonObject{{"stage", "gathering_sources"}}},
            {"sa-1003",
             "Weekly pipeline summary",
             third,
             "complete",
             "Summarise this week's sales pipeline.",
             pipelineReport(),
             {},
             now(-172800),
             now(-90000),
             QJsonObject{{"notification_status", "accepted"}},
             QJsonObject{{"stage", "delivered"},
                         {"output_status", "saved_report"},
                         {"can_recheck", true},
                         {"receipts", QJsonArray{QJsonObject{{"recipient", a.email}, {"status", "delivered"}},
                                                 QJsonObject{{"recipient", "sales-team@northwind.example"},
                                                             {"status", "queued"}}}}}},
            {"sa-1004",
             "Vendor contract review",
             third,
             "running",
             "Review the three vendor contracts for renewal risks.",
             {},
             {},
             now(-1800),
             now(-120),
             {},
             QJsonObject{{"stage", "reading_documents"}}},
            {"sa-1005",
             "Tidy the shared drive",
             first,
             "queued",
             "Archive last year's folders.",
             {},
             {},
             now(-300),
             now(-300),
             {},
             {}},
            {"sa-1006",
             "Follow up on late invoices",
             first,
             "waiting",
             "Remind the three customers whose invoices are overdue.",
             {},
             {},
             now(-40000),
             now(-20000),
             {},
             QJsonObject{{"stage", "waiting_for_replies"}}},
            {"sa-1007",
             "Import the customer list",
             third,
             "error",
             "Import customers from the old CRM export.",
             {},
             {},
             now(-60000),
             now(-50000),
             QJsonObject{{"last_error", "The export file has no header row, so the columns can't be matched."},
                         {"notification_status", "failed"},
                         {"notification_error", "The mail service refused the recipient address."}},
             {}},
            {"sa-1008",
             "Draft the board update",
             second,
             "cancelled",
             "Draft the quarterly board update.",
             {},
             {},
             now(-400000),
             now(-390000),
             {},
             {}},
            {"sa-1009",
             "Sync calendar holds",
             third,
             "paused",
             "Hold Fridays for the offsite planning.",
             {},
             {},
             now(-7000),
             now(-6800),
             {},
             {}},
            {"sa-1010",
             "Find the signed NDA",
             second,
             "input_required",
             "Find the NDA signed with Northbeam.",
             {},
             QJsonObject{{"id", "q-url"},
                         {"question", "Where is the signed copy kept? Paste its link."},
                         {"kind", "url"}},
             now(-9000),
             now(-8000),
             {},
             {}},
        };
        // More tasks, in every status, for lists that need to be long.
        static const QStringList statuses{"complete", "running",   "queued", "waiting",
                                          "error",    "cancelled", "paused", "approval_required"};
        for (int i = 0; i < m_options.tasks; ++i) {
            const QString status = statuses.at(i % statuses.size());
            Task t{QStringLiteral("sa-%1").arg(2001 + i),
                   QStringLiteral("Weekly check %1").arg(i + 1),
                   tovrinAt(a, i % int(a.tovrins.size())).id,
                   status,
                   QStringLiteral("Check the numbers of week %1 and report anything unusual.").arg(i + 1),
                   status == "complete" ? QStringLiteral("Nothing unusual in week %1.").arg(i + 1) : QString(),
                   {},
                   now(-3600 * (i + 2)),
                   now(-3600 * (i + 1)),
                   status == "error" ? QJsonObject{{"last_error", "The report couldn't be read."}} : QJsonObject{},
                   {}};
            a.tasks.append(t);
        }
    }

    void seedSchedules(Account &a)
    {
        const Tovrin &first = tovrinAt(a, 0), &second = tovrinAt(a, 1), &third = tovrinAt(a, 2);
        a.schedules = QJsonArray{QJsonObject{{"job_id", "job-weekly-pipeline"},
                                             {"label", "Weekly pipeline summary"},
                                             {"prompt", "Summarise this week's sales pipeline."},
                                             {"cadence", "weekly"},
                                             {"weekly_day", 5},
                                             {"run_hour", 9},
                                             {"run_minute", 0},
                                             {"tz_offset_min", 0},
                                             {"role_id", third.id},
                                             {"role_name", third.name},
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
                                             {"role_id", first.id},
                                             {"role_name", first.name},
                                             {"enabled", false},
                                             {"next_run_at", double(QDateTime::currentSecsSinceEpoch() + 86400)},
                                             {"can_edit", true},
                                             {"notify_on_complete", false}},
                                 QJsonObject{{"job_id", "job-team-standup"},
                                             {"prompt", "Collect the team's stand-up notes."},
                                             {"cadence", "daily"},
                                             {"run_hour", 9},
                                             {"run_minute", 15},
                                             {"role_id", second.id},
                                             {"role_name", second.name},
                                             {"enabled", true},
                                             {"last_status", "partial success"},
                                             {"can_edit", false}}};
    }

    void seedNotifications(Account &a)
    {
        a.notifications = QJsonArray{
            QJsonObject{{"id", "n-201-" + a.customerId.right(4)},
                        {"title", tovrinAt(a, 0).name + " needs your approval"},
                        {"body", "Two invoices from Hartwell Supply are ready to pay."},
                        {"type", "approval"},
                        {"priority", "high"},
                        {"created_at", now(-600)}},
            QJsonObject{{"id", "n-200-" + a.customerId.right(4)},
                        {"title", "Weekly pipeline summary is ready"},
                        {"body", tovrinAt(a, 2).name + " finished the summary you scheduled."},
                        {"type", "task_complete"},
                        {"created_at", now(-90000)}},
        };
    }

    void seedConversations(Account &a)
    {
        struct Seed {
            int tovrin;  // position in the workforce; -1 for a Tovrin that was removed
            const char *name;
            const char *preview;
            qint64 hoursAgo;
        };
        // Today, yesterday, earlier this week and last month; one untitled.
        const Seed seeds[] = {
            {0, "March close", "March invoices are reconciled except two\u2026", 3},
            {1, "Competitor pricing", "Here is this week's summary of competitor pricing.", 5},
            {2, "", "Three tickets are waiting for a reply from you.", 28},
            {3, "Spring newsletter", "", 30},
            {8, "Northbeam MSA review",
             "Clause 7.2 limits liability to fees paid in the last twelve months, which is lower than our standard.",
             24 * 3},
            {6, "April payroll", "Payroll for April is ready for review.", 24 * 5},
            {7, "Lead scoring", "Nine new leads came in overnight.", 24 * 12},
            {-1, "Old onboarding plan", "From a Tovrin that was removed.", 24 * 40},
        };
        const QString prefix = QStringLiteral("conv-") + a.customerId.right(6) + QLatin1Char('-');
        int number = 1;
        const auto add = [&](const QString &role, const QString &name, const QString &preview, qint64 secondsAgo) {
            StoredConversation c;
            c.id = prefix + QStringLiteral("%1").arg(number++, 4, 10, QLatin1Char('0'));
            c.roleId = role;
            c.sessionId = QStringLiteral("macos-%1-%2").arg(role, c.id.right(8));
            c.name = name;
            c.preview = preview;
            c.createdAt = now(-secondsAgo - 600);
            c.updatedAt = now(-secondsAgo);
            const QString question = name.isEmpty() ? QStringLiteral("What needs my attention?")
                                                    : QStringLiteral("Where are we with %1?").arg(name.toLower());
            c.messages = QJsonArray{QJsonObject{{"id", c.id + "-m1"},
                                                {"role", "user"},
                                                {"content", question},
                                                {"ts", now(-secondsAgo - 60)}},
                                    QJsonObject{{"id", c.id + "-m2"},
                                                {"role", "assistant"},
                                                {"content", preview.isEmpty()
                                                                ? QStringLiteral("Nothing new since last time.")
                                                                : preview},
                                                {"ts", now(-secondsAgo)}}};
            a.conversations.append(c);
        };
        for (const Seed &s : seeds) {
            const QString role = s.tovrin < 0 ? QStringLiteral("tov-gone") : tovrinAt(a, s.tovrin).id;
            add(role, QString::fromUtf8(s.name), QString::fromUtf8(s.preview), s.hoursAgo * 3600);
        }
        // The first one has the demo's longer exchange.
        StoredConversation &first = a.conversations.first();
        first.messages
            = QJsonArray{QJsonObject{{"id", first.id + "-m1"},
                                     {"role", "user"},
                                     {"content", "Where are we with the March close?"},
                                     {"ts", now(-3 * 3600)}},
                         QJsonObject{{"id", first.id + "-m2"},
                                     {"role", "assistant"},
                                     {"content",
                                      "March invoices are reconciled except two from **Hartwell Supply**. Both are "
                                      "due Friday; shall I schedule the payments?"},
                                     {"ts", now(-3 * 3600 + 40)}}};
        // More of them, spread over the past year, for long histories.
        for (int i = 0; i < m_options.conversations; ++i) {
            const qint64 secondsAgo = 3600 * 7 + qint64(i) * (365LL * 86400 / std::max(1, m_options.conversations));
            add(tovrinAt(a, i % int(a.tovrins.size())).id, QStringLiteral("Follow-up %1").arg(i + 1),
                QStringLiteral("Notes from follow-up %1.").arg(i + 1), secondsAgo);
        }
        std::stable_sort(a.conversations.begin(), a.conversations.end(),
                         [](const StoredConversation &x, const StoredConversation &y) {
                             return x.updatedAt > y.updatedAt;
                         });
    }

    // The first Tovrin keeps files of every kind (some shared with or by teammates,
    // one legacy, one without an exact reference, a 0-byte one and awkward names);
    // the second has two; the third's list fails to load; the others have none.
    void seedStorage(Account &a)
    {
        const QString role = tovrinAt(a, 0).id;
        const auto add = [&](const QString &name, const QString &visibility, const QString &permission,
                             QByteArray bytes, qint64 age, std::optional<qint64> size = std::nullopt, bool exact = true,
                             bool versioned = true) {
            FakeStackmere::FileOptions o;
            o.visibility = visibility;
            o.permission = permission;
            o.ageSeconds = age;
            o.listedSize = size;
            o.exact = exact;
            o.versioned = versioned;
            if (visibility == QLatin1String("legacy"))
                o.sharedFromRole = tovrinAt(a, 2).name;
            return m_storage.addFile(a.customerId, role, name, std::move(bytes), o);
        };
        add("Vendor contracts.zip", "legacy", "viewer", QByteArray(180'000, 'z'), 86400 * 40);
        add("Board deck.pptx", "private", "owner", QByteArray(2'400'000, 'p'), 86400 * 12);
        add("Old export.csv", "private", "owner", {}, 86400 * 9, 5120, false);
        add("contracts/Old vendor terms.pdf", "private", "owner", reportPdf("Old vendor terms"), 86400 * 8, {}, true,
            false);
        add("Team budget.xlsx", "shared", "editor", QByteArray(58'000, 'x'), 86400 * 6);
        add("Handbook.docx", "shared", "viewer", QByteArray(310'000, 'd'), 86400 * 4);
        add(QStringLiteral("\u05D3\u05D5\u05D7 \u05E8\u05D1\u05E2\u05D5\u05E0\u05D9 \u200Fsummary\u200E.txt"),
            "private", "owner", "Quarterly summary in two languages.\n", 86400 * 3);
        add(QString(QStringLiteral("A very long file name that keeps going ")).repeated(4) + ".md", "private", "owner",
            "# Notes\n\nA file whose name is too long for any row.\n", 86400 * 2);
        add("empty.log", "private", "owner", {}, 86400 + 3600);
        add("photos/Offsite view.jpg", "private", "owner", landscapeJpeg(), 5400);
        add("receipts/March/Receipt 0042.png", "private", "owner", receiptPng(), 7200);
        const QJsonObject report = add("reports/Q1 report.pdf", "private", "owner", reportPdf("Q1 report"), 1800);
        add("meeting notes.txt", "private", "owner",
            "Close checklist\n\n1. Reconcile bank lines\n2. Chase the two open invoices\n3. Send the summary\n", 600);
        m_storage.setGrants(report.value("file_id").toString(), {QJsonObject{{"user_id", "u-maya"},
                                                                             {"name", "Maya Chen"},
                                                                             {"email", "maya@northwind.example"},
                                                                             {"permission", "editor"},
                                                                             {"revision", 3}},
                                                                 QJsonObject{{"user_id", "u-omar"},
                                                                             {"name", "Omar Haddad"},
                                                                             {"email", "omar@northwind.example"},
                                                                             {"permission", "viewer"},
                                                                             {"revision", 5}},
                                                                 QJsonObject{{"user_id", "u-gone"},
                                                                             {"permission", "viewer"},
                                                                             {"revision", 2},
                                                                             {"available", false}}});
        // Many more, for long lists.
        QList<FakeStackmere::NewFile> more;
        more.reserve(m_options.files);
        for (int i = 0; i < m_options.files; ++i) {
            static const QStringList kinds{"pdf", "docx", "xlsx", "txt", "png", "csv", "md"};
            const QString ext = kinds.at(i % kinds.size());
            FakeStackmere::NewFile f;
            f.path = QStringLiteral("archive/%1/Document %2.%3").arg(2024 - (i / 500)).arg(i + 1).arg(ext);
            f.bytes = QByteArray("Document ") + QByteArray::number(i + 1) + '\n';
            f.options.ageSeconds = 86400 * 3 + qint64(i) * 600;
            more.append(std::move(f));
        }
        m_storage.addFiles(a.customerId, role, std::move(more));
        if (a.tovrins.size() > 1) {
            const QString second = tovrinAt(a, 1).id;
            FakeStackmere::FileOptions o;
            o.ageSeconds = 86400 * 2;
            m_storage.addFile(a.customerId, second, QStringLiteral("Competitor prices.csv"),
                              "company,plan,price\nNorthwind Labs,Team,39\nHartwell,Team,45\n", o);
            o.ageSeconds = 86400 * 5;
            m_storage.addFile(a.customerId, second, QStringLiteral("research/Market map.png"), receiptPng(), o);
        }
        if (a.tovrins.size() > 2)
            m_storage.failListing(a.customerId, tovrinAt(a, 2).id, 503, R"({"error":"storage is unavailable"})");
    }

    QJsonObject session(const Account &a) const
    {
        return {{"authenticated", true},
                {"customer_id", a.customerId},
                {"email", a.email},
                {"company_name", a.company},
                {"display_name", a.displayName},
                {"enterprise", false},
                {"has_passkey", hasPasskey(a.email)}};
    }

    // ----- sign-in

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
        const Account &a = account(email);
        answer.insert("success", true);
        answer.insert("customer_id", a.customerId);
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
    FakePasskeyServer::Account passkeyAccount(const QString &email, const QString &token)
    {
        const Account &a = account(email);
        FakePasskeyServer::Account p;
        p.customerId = a.customerId;
        p.email = email;
        p.userId = userHandleFor(email);
        p.userName = email;
        p.displayName = a.displayName;
        p.sessionToken = token;
        return p;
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
            m_passkeys.setAccount(passkeyAccount(email, token));
        } else if (r.path == "/api/passkey/login") {
            const QString handle
                = r.json().value("credential").toObject().value("response").toObject().value("userHandle").toString();
            const auto decoded = QByteArray::fromBase64Encoding(handle.toLatin1(),
                                                                QByteArray::Base64UrlEncoding
                                                                    | QByteArray::AbortOnBase64DecodingErrors);
            const QString email = decoded ? m_passkeyUsers.value(*decoded) : QString();
            if (email.isEmpty()) {
                m_passkeys.setAccount(nobody());
                return;
            }
            const QString token = newToken();
            m_sessions.insert(token, email);
            m_passkeys.setAccount(passkeyAccount(email, token));
        }
    }

    // ----- background work

    QJsonObject taskJson(const Account &a, const Task &t) const
    {
        QJsonObject
            o{{"id", t.id},          {"status", t.status}, {"label", t.label},          {"origin", "chat"},
              {"role_id", t.roleId}, {"task", t.task},     {"created_at", t.createdAt}, {"updated_at", t.updatedAt},
              {"can_manage", true}};
        if (!t.result.isEmpty())
            o.insert("result", t.result);
        for (auto it = t.extra.begin(); it != t.extra.end(); ++it)
            o.insert(it.key(), it.value());
        QJsonObject work{{"version", 1}, {"revision", a.revision}};
        if (!t.input.isEmpty() && t.status == "input_required")
            work.insert("input", t.input);
        QJsonObject latest = statusEvent(t.status);
        latest.insert("id", t.id + "-e2");
        latest.insert("at", t.updatedAt);
        work.insert("events", QJsonArray{QJsonObject{{"id", t.id + "-e1"},
                                                     {"label", "Started"},
                                                     {"status", "done"},
                                                     {"at", t.createdAt}},
                                         latest});
        for (auto it = t.work.begin(); it != t.work.end(); ++it)
            work.insert(it.key(), it.value());
        o.insert("work", work);
        return o;
    }

    // The activity entry a task's status makes, in the words and states an activity
    // entry has (done, waiting, error, or none for work under way).
    static QJsonObject statusEvent(const QString &status)
    {
        static const QHash<QString, std::pair<QString, QString>> events{
            {QStringLiteral("queued"), {QStringLiteral("Queued"), QString()}},
            {QStringLiteral("running"), {QStringLiteral("Working on it"), QString()}},
            {QStringLiteral("waiting"), {QStringLiteral("Waiting for replies"), QStringLiteral("waiting")}},
            {QStringLiteral("input_required"), {QStringLiteral("Waiting for your answer"), QStringLiteral("waiting")}},
            {QStringLiteral("approval_required"),
             {QStringLiteral("Waiting for your approval"), QStringLiteral("waiting")}},
            {QStringLiteral("complete"), {QStringLiteral("Finished"), QStringLiteral("done")}},
            {QStringLiteral("error"), {QStringLiteral("Stopped with an error"), QStringLiteral("error")}},
            {QStringLiteral("cancelled"), {QStringLiteral("Cancelled"), QString()}},
        };
        const auto [label, state] = events.value(status, {QStringLiteral("Paused"), QString()});
        QJsonObject o{{"label", label}};
        if (!state.isEmpty())
            o.insert("status", state);
        return o;
    }

    // A decision of the user's on a task: an entry in its activity, and the stage it
    // moves on to.
    static void noteDecision(Task &t, const QString &label, const QString &stage)
    {
        if (t.work.contains(QStringLiteral("events"))) {
            QJsonArray events = t.work.value("events").toArray();
            events.append(QJsonObject{{"label", label}, {"status", "done"}, {"at", now()}});
            t.work.insert("events", events);
        }
        t.work.insert("stage", stage);
    }

    static Task *task(Account &a, const QString &id)
    {
        for (Task &t : a.tasks)
            if (t.id == id)
                return &t;
        return nullptr;
    }

    static QByteArray activityEvent(const Account &a)
    {
        QJsonArray list;
        QJsonObject counts{{"approval_required", 0}, {"error", 0},    {"running", 0},
                           {"waiting", 0},           {"complete", 0}, {"cancelled", 0}};
        for (const Task &t : a.tasks) {
            list.append(QJsonObject{{"id", t.id}, {"status", t.status}, {"task", t.label}, {"updated_at", t.updatedAt}});
            const QString key = t.status == "input_required" ? QStringLiteral("waiting") : t.status;
            if (counts.contains(key))
                counts.insert(key, counts.value(key).toInt() + 1);
        }
        return "event: subagents\ndata: " + compact(QJsonObject{{"subagents", list}, {"counts", counts}}) + "\n\n";
    }

    static void broadcast(Account &a, const QByteArray &bytes)
    {
        a.eventStreams.removeAll(nullptr);
        for (const QPointer<FakeStream> &stream : std::as_const(a.eventStreams))
            if (!stream->isFinished() && !stream->clientClosed())
                stream->write(bytes);
    }

    static void addNotification(Account &a, const QString &title, const QString &body, const QString &type)
    {
        a.notifications.prepend(QJsonObject{{"id", "n-" + shortId()},
                                            {"title", title},
                                            {"body", body},
                                            {"type", type},
                                            {"created_at", now()}});
        // A few dozen are plenty for a trial.
        while (a.notifications.size() > 40)
            a.notifications.removeLast();
    }

    void addNews(Account &a)
    {
        static const QList<std::pair<QString, QString>> news = {
            {QStringLiteral("Scout spotted a price change"),
             QStringLiteral("Northwind Labs cut their Team plan to $39 a seat.")},
            {QStringLiteral("A file was shared with you"), QStringLiteral("Q2 forecast.xlsx, shared by Dana.")},
            {QStringLiteral("Ledger filed 4 receipts"), QStringLiteral("March receipts are in the Finance folder.")},
        };
        const auto &[title, body] = news.at(a.newsCount++ % news.size());
        addNotification(a, title, body, QStringLiteral("info"));
    }

    void setStatus(Account &a, const QString &id, const QString &status, const QString &result = {})
    {
        if (Task *t = task(a, id)) {
            t->status = status;
            t->updatedAt = now();
            if (!result.isEmpty())
                t->result = result;
            broadcast(a, activityEvent(a));
        }
    }

    // Later, if the account still exists.
    void later(int ms, const QString &customerId, std::function<void(Account &)> work)
    {
        QTimer::singleShot(ms, this, [this, customerId, work = std::move(work)] {
            auto it = m_accounts.find(customerId);
            if (it != m_accounts.end())
                work(it->second);
        });
    }

    // ----- the fixed routes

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
            switch (DemoConsole::signInKind(email)) {
            case DemoConsole::SignInKind::emailCode:
                answer.insert("totp", false);
                break;
            case DemoConsole::SignInKind::authenticator:
                answer.insert("totp", true);
                break;
            case DemoConsole::SignInKind::enrol:
                answer.insert("enroll", true);
                break;
            case DemoConsole::SignInKind::verifyFirst:
                answer.insert("enroll", true);
                answer.insert("email_first", true);
                break;
            }
            return ok(answer);
        });
        route("POST", "/api/verify-2fa", [this](const FakeRequest &r) {
            const QString email = r.json().value("email").toString().trimmed();
            const QString code = r.json().value("code").toString();
            if (DemoConsole::signInKind(email) == DemoConsole::SignInKind::authenticator) {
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
        route("POST", "/api/login/enroll-email-resend", [this](const FakeRequest &r) {
            if (m_options.printRequests)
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
            return ok(
                {{"success", true},
                 {"secret", secret},
                 {"otpauth_uri", "otpauth://totp/Kestrova:" + account + "?secret=" + secret + "&issuer=Kestrova"}});
        });
        route("POST", "/api/login/enroll-verify", [this](const FakeRequest &r) {
            if (!acceptedCode(r.json().value("code").toString()))
                return refused(QStringLiteral("That code didn't work. Enter the 6-digit code your authenticator "
                                              "app shows now."));
            QJsonArray recovery;
            const QString alphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
            for (int i = 0; i < 8; ++i)
                recovery.append(randomText(alphabet, 5) + '-' + randomText(alphabet, 5));
            const QString email = r.json().value("email").toString().trimmed();
            const Account &a = account(email);
            return signIn(email, {{"company_name", a.company},
                                  {"display_name", a.displayName},
                                  {"enterprise", false},
                                  {"recovery_codes", recovery}});
        });
        route("GET", "/api/session", [this](const FakeRequest &r) {
            const Account *a = accountOf(r);
            if (!a)
                return ok({{"authenticated", false}, {"customer_id", ""}, {"email", ""}, {"enterprise", false}});
            return ok(session(*a));
        });
        // The passkey routes belong to m_passkeys.
        for (const char *path : {"/api/passkey/register-options", "/api/passkey/register", "/api/passkey/login-options",
                                 "/api/passkey/login"})
            m_scripted.insert(QByteArray("POST ") + path);

        // --- workforce
        route("GET", "/api/workforce", authed([](Account &a, const FakeRequest &) {
                  QJsonArray roles;
                  qint64 minutesAgo = 12;
                  for (const Tovrin &t : a.tovrins) {
                      roles.append(QJsonObject{{"role_id", t.id},
                                               {"name", t.name},
                                               {"display_name", t.name},
                                               {"industry", t.kind->industry},
                                               {"function", t.kind->function},
                                               {"company_name", a.company},
                                               {"packs", QJsonArray::fromStringList(t.kind->packs)},
                                               {"disabled_packs", QJsonArray()},
                                               {"last_active", now(-minutesAgo * 60)},
                                               {"last_message", t.kind->lastMessage}});
                      minutesAgo = std::min<qint64>(minutesAgo * 7, 60 * 24 * 400);
                  }
                  return ok({{"roles", roles}, {"role_prefs", a.prefs}});
              }));

        // --- conversations
        route("GET", "/api/console/chat/conversations", authed([](Account &a, const FakeRequest &r) {
                  bool given = false;
                  const int limit = r.queryItems().queryItemValue("limit").toInt(&given);
                  QJsonArray list;
                  for (const StoredConversation &c : a.conversations) {
                      if (given && limit > 0 && list.size() >= limit)
                          break;
                      QJsonObject o{{"id", c.id},
                                    {"session_id", c.sessionId},
                                    {"role_id", c.roleId},
                                    {"preview", c.preview},
                                    {"message_count", c.messages.size()},
                                    {"created_at", c.createdAt},
                                    {"updated_at", c.updatedAt}};
                      if (!c.name.isEmpty())
                          o.insert("name", c.name);
                      list.append(o);
                  }
                  return ok({{"conversations", list}});
              }));

        // --- chat
        m_console.on("POST", "/api/chat").stream([this](FakeStream &stream) { answer(stream); });
        m_scripted.insert("POST /api/chat");
        route("POST", "/api/chat/approve", authed([](Account &, const FakeRequest &r) {
                  const QJsonObject input = r.json().value("tool_input").toObject();
                  const QString to = input.value("to").toString();
                  return ok({{"success", true},
                             {"message", to.isEmpty() ? QStringLiteral("Action completed.")
                                                      : QStringLiteral("E-mail sent to ") + to + "."}});
              }));

        // --- events and notifications
        m_console.on("GET", "/api/events").stream([this](FakeStream &stream) {
            Account *a = accountOf(stream.request());
            if (!a) {
                stream.begin(401, {{"Content-Type", "application/json"}});
                stream.write(R"({"error":"unauthorized"})");
                stream.finish();
                return;
            }
            stream.write(": connected\n\n" + activityEvent(*a));
            a->eventStreams.append(&stream);
        });
        m_scripted.insert("GET /api/events");
        // Newest first; "since" is not applied, as the client de-duplicates.
        route("GET", "/api/notifications", authed([](Account &a, const FakeRequest &) {
                  return ok({{"notifications", a.notifications}});
              }));

        // --- background work
        route("GET", "/api/console/subagents", authed([this](Account &a, const FakeRequest &) {
                  QJsonArray list;
                  int alerts = 0;
                  for (const Task &t : a.tasks) {
                      list.append(taskJson(a, t));
                      alerts += t.status == "approval_required" || t.status == "input_required";
                  }
                  return ok({{"subagents", list}, {"alert_count", alerts}});
              }));
        route("GET", "/api/console/scheduled-jobs", authed([](Account &a, const FakeRequest &) {
                  return ok({{"jobs", a.schedules}});
              }));
        route("POST", "/api/console/scheduled-jobs", authed([](Account &a, const FakeRequest &r) {
                  QJsonObject job = r.json();
                  job.insert("job_id", "job-" + shortId());
                  job.insert("can_edit", true);
                  job.insert("run_count", 0);
                  job.insert("next_run_at", double(QDateTime::currentSecsSinceEpoch() + 86400));
                  a.schedules.append(job);
                  return ok({{"ok", true}, {"job", job}});
              }));
        route("POST", "/api/console/workflows", authed([this](Account &a, const FakeRequest &r) {
                  const QJsonObject body = r.json();
                  const QString kind = body.value("kind").toString();
                  const QString title = kind == "brief"             ? QStringLiteral("Brief")
                                        : kind == "document_review" ? QStringLiteral("Document review")
                                                                    : QStringLiteral("Comparison");
                  const QJsonArray files = body.value("files").toArray();
                  QJsonArray steps{QJsonObject{{"label", "Workflow started"}, {"status", "done"}, {"at", now()}}};
                  for (const QJsonValue &f : files)
                      steps.append(
                          QJsonObject{{"label", "Reading " + f.toObject().value("key").toString().section('/', -1)},
                                      {"status", "waiting"},
                                      {"at", now()}});
                  Task t{"sa-" + shortId(),
                         title + ": " + body.value("goal").toString().section('\n', 0, 0).left(60),
                         body.value("role_id").toString(tovrinAt(a, 1).id),
                         "running",
                         body.value("goal").toString(),
                         {},
                         {},
                         now(),
                         now(),
                         {},
                         QJsonObject{{"stage", "reading_documents"}, {"events", steps}}};
                  a.tasks.prepend(t);
                  broadcast(a, activityEvent(a));
                  const QString id = t.id;
                  later(12000, a.customerId, [this, id](Account &account) {
                      if (Task *done = task(account, id))
                          done->work.insert("stage", "delivered");
                      setStatus(
                          account, id, QStringLiteral("complete"),
                          QStringLiteral(
                              "## Findings\n\n- The sources agree on the main point.\n"
                              "- Two gaps need a decision from you.\n\nThe full readout is saved with the task."));
                  });
                  return ok({{"ok", true}, {"id", id}, {"duplicate", false}});
              }));
    }

    void scriptDynamicRoute(const QByteArray &method, const QByteArray &path)
    {
        static const QRegularExpression conversation(
            QStringLiteral("^/api/console/chat/conversations/([^/]+)(/messages|/run|/runs/([^/]+)(/steer|/stop)?)?$"));
        static const QRegularExpression subagent(
            QStringLiteral("^/api/console/subagents/([^/]+)(/approve|/deny|/cancel|/command)?$"));
        static const QRegularExpression schedule(QStringLiteral("^/api/console/scheduled-jobs/([^/]+)$"));
        static const QRegularExpression rolePref(QStringLiteral("^/api/workforce/role-prefs/([^/]+)$"));
        const QString text = QString::fromUtf8(path);

        if (const auto m = rolePref.match(text); m.hasMatch() && method == "PUT") {
            const QString id = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
            // The preference is kept per account; what was given replaces what was there.
            route(method, path, authed([id](Account &a, const FakeRequest &r) {
                      QJsonObject pref = a.prefs.value(id).toObject();
                      const QJsonObject given = r.json();
                      for (const char *key : {"nickname", "starred", "icon"}) {
                          if (given.contains(key))
                              pref.insert(key, given.value(key));
                      }
                      a.prefs.insert(id, pref);
                      return ok({{"ok", true}, {"role_id", id}, {"pref", pref}});
                  }));
            return;
        }
        if (const auto m = conversation.match(text); m.hasMatch()) {
            const QString id = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
            const QString tail = m.captured(2);
            if (tail == "/messages" && method == "GET") {
                route(method, path, authed([id](Account &a, const FakeRequest &) {
                          for (const StoredConversation &c : a.conversations)
                              if (c.id == id)
                                  return ok({{"messages", c.messages}});
                          return ok({{"messages", QJsonArray()}});
                      }));
            } else if (tail == "/messages") {
                // A turn the client saves itself.
                route(method, path, authed([this, id](Account &a, const FakeRequest &r) {
                          StoredConversation &c = conversationFor(a, id, {}, {});
                          for (const QJsonValue &m : r.json().value("messages").toArray()) {
                              const QJsonObject given = m.toObject();
                              QJsonObject stored{{"role", given.value("role").toString(QStringLiteral("user"))},
                                                 {"content", given.value("content").toString()},
                                                 {"ts", given.value("ts").toString(now())}};
                              stored.insert("id", given.value("id").toString(c.id + "-m"
                                                                             + QString::number(c.messages.size() + 1)));
                              if (given.value("metadata").isString())
                                  stored.insert("metadata", given.value("metadata"));
                              c.messages.append(stored);
                          }
                          touch(a, c);
                          return ok({{"ok", true}});
                      }));
            } else if (tail.isEmpty() && (method == "PUT" || method == "PATCH" || method == "POST")) {
                route(method, path, authed([](Account &, const FakeRequest &) { return ok({{"ok", true}}); }));
            } else if (tail.isEmpty() && method == "DELETE") {
                route(method, path, authed([id](Account &a, const FakeRequest &) {
                          a.conversations.removeIf([&](const StoredConversation &c) { return c.id == id; });
                          return FakeAnswer(204);
                      }));
            } else if (m.captured(4) == "/steer") {
                route(method, path, authed([this, id, run = m.captured(3)](Account &, const FakeRequest &r) {
                          return ok({{"run", steer(run, id, r.json().value("id").toString(),
                                                   r.json().value("text").toString())}});
                      }));
            } else if (m.captured(4) == "/stop") {
                route(method, path, authed([this, id, run = m.captured(3)](Account &, const FakeRequest &) {
                          return ok({{"run", stop(run, id)}});
                      }));
            } else if (method == "GET") {
                route(method, path, authed([this, id, run = m.captured(3)](Account &, const FakeRequest &) {
                          return ok(snapshot(run, id));
                      }));
            }
            return;
        }
        if (const auto m = subagent.match(text); m.hasMatch()) {
            const QString id = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
            const QString action = m.captured(2);
            route(method, path, authed([this, id, action](Account &a, const FakeRequest &r) {
                      Task *t = task(a, id);
                      if (!t)
                          return FakeAnswer::json(404, R"({"error":"not found"})");
                      if (action.isEmpty())
                          return ok({{"subagent", taskJson(a, *t)}});
                      if (action == "/approve") {
                          noteDecision(*t, QStringLiteral("You approved it"),
                                       QStringLiteral("carrying_out_approved_steps"));
                          setStatus(a, id, QStringLiteral("running"));
                          later(5000, a.customerId, [this, id](Account &account) {
                              if (Task *done = task(account, id))
                                  done->work.insert("stage", "delivered");
                              setStatus(account, id, QStringLiteral("complete"),
                                        QStringLiteral("Both invoices were paid; receipts are filed."));
                          });
                      } else if (action == "/deny" || action == "/cancel") {
                          noteDecision(*t,
                                       action == "/deny" ? QStringLiteral("You denied it")
                                                         : QStringLiteral("You cancelled it"),
                                       QStringLiteral("stopped"));
                          setStatus(a, id, QStringLiteral("cancelled"));
                      } else {
                          const QJsonObject body = r.json();
                          ++a.revision;
                          QJsonArray events = t->work.value("events").toArray();
                          if (body.value("action").toString() == "recheck_saved") {
                              events.append(QJsonObject{{"label", "Re-checked the saved report"},
                                                        {"status", "done"},
                                                        {"at", now()}});
                              t->work.insert("events", events);
                              setStatus(a, id, t->status);
                              return ok({{"ok", true}, {"duplicate", false}});
                          }
                          const QString answer = body.value("answer").toString();
                          events.append(
                              QJsonObject{{"label", "You answered: " + answer}, {"status", "done"}, {"at", now()}});
                          t->work.insert("events", events);
                          t->work.insert("stage", "writing");
                          setStatus(a, id, QStringLiteral("running"));
                          later(6000, a.customerId, [this, id, answer](Account &account) {
                              setStatus(account, id, QStringLiteral("complete"),
                                        QStringLiteral("## Done\n\nFinished with your answer: **%1**.").arg(answer));
                          });
                          return ok({{"ok", true}, {"duplicate", false}});
                      }
                      return FakeAnswer(204);
                  }));
            return;
        }
        if (const auto m = schedule.match(text); m.hasMatch()) {
            const QString id = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
            route(method, path, authed([id, method](Account &a, const FakeRequest &r) {
                      for (qsizetype i = 0; i < a.schedules.size(); ++i) {
                          QJsonObject job = a.schedules.at(i).toObject();
                          if (job.value("job_id").toString() != id)
                              continue;
                          if (method == "DELETE") {
                              a.schedules.removeAt(i);
                              return FakeAnswer(204);
                          }
                          const QJsonObject changes = r.json();
                          for (auto it = changes.begin(); it != changes.end(); ++it)
                              job.insert(it.key(), it.value());
                          a.schedules.replace(i, job);
                          return ok({{"ok", true}});
                      }
                      return FakeAnswer::json(404, R"({"error":"not found"})");
                  }));
        }
    }

    // ----- chat

    // The stored conversation with that id, made when it is new.
    StoredConversation &conversationFor(Account &a, const QString &id, const QString &sessionId, const QString &roleId)
    {
        for (StoredConversation &c : a.conversations)
            if (c.id == id)
                return c;
        StoredConversation c;
        c.id = id;
        c.sessionId = sessionId;
        c.roleId = roleId;
        c.createdAt = now();
        c.updatedAt = c.createdAt;
        a.conversations.prepend(c);
        return a.conversations.first();
    }

    // A conversation that just changed goes to the top of the history.
    static void touch(Account &a, StoredConversation &c)
    {
        c.updatedAt = now();
        for (qsizetype i = c.messages.size() - 1; i >= 0; --i) {
            const QJsonObject m = c.messages.at(i).toObject();
            if (m.value("role").toString() != QLatin1String("user")) {
                c.preview = m.value("content").toString().simplified().left(140);
                break;
            }
        }
        if (c.name.isEmpty() && !c.messages.isEmpty())
            c.name = c.messages.first().toObject().value("content").toString().simplified().left(48);
        const QString id = c.id;
        const auto at = std::find_if(a.conversations.begin(), a.conversations.end(),
                                     [&](const StoredConversation &each) { return each.id == id; });
        if (at != a.conversations.end() && at != a.conversations.begin())
            std::rotate(a.conversations.begin(), at, at + 1);
    }

    static QByteArray data(const QJsonObject &o) { return "data: " + compact(o) + "\n\n"; }

    static bool writable(const ChatRun &run)
    {
        return !run.ended && run.stream && !run.stream->isFinished() && !run.stream->clientClosed();
    }

    static QJsonObject runJson(const QString &id, const ChatRun &run)
    {
        QJsonArray updates;
        for (const auto &[steer, status] : run.steers)
            updates.append(QJsonObject{{"id", steer}, {"status", status}});
        QJsonObject o{{"id", id},
                      {"conversation_id", run.conversation},
                      {"status", run.stopped ? "stopped"
                                 : run.ended ? "complete"
                                             : "running"},
                      {"updates", updates}};
        if (run.stopped)
            o.insert("stop_requested", true);
        return o;
    }

    // The end of an answer: the server stores the turn and says so, then "done".
    void finishAnswer(const QString &runId, ChatRun &run)
    {
        if (!writable(run))
            return;
        const QString userId = "m-u-" + shortId(), assistantId = "m-a-" + shortId();
        if (auto it = m_accounts.find(run.customerId); it != m_accounts.end() && !run.conversation.isEmpty()) {
            Account &a = it->second;
            StoredConversation &c = conversationFor(a, run.conversation, run.sessionId, run.roleId);
            QJsonObject user{{"id", userId}, {"role", "user"}, {"content", run.question}, {"ts", now(-1)}};
            // The files the message named go with it, as the client's own save keeps them.
            if (const QJsonArray attached = attachmentsNamed(run.sent, run.customerId, run.roleId); !attached.isEmpty())
                user.insert("metadata", QString::fromUtf8(compact(QJsonObject{{"attachments", attached}})));
            c.messages.append(user);
            c.messages.append(
                QJsonObject{{"id", assistantId}, {"role", "assistant"}, {"content", run.said}, {"ts", now()}});
            touch(a, c);
        }
        run.stream->write(data({{"history", QJsonObject{{"conversation_id", run.conversation},
                                                        {"user_id", userId},
                                                        {"assistant_id", assistantId},
                                                        {"ts", now()}}}}));
        run.stream->write(data({{"history_saved", true}}));
        run.stream->write(data({{"done", true}, {"response", run.said}}));
        run.stream->write("data: [DONE]\n\n");
        run.stream->finish();
        run.ended = true;
        Q_UNUSED(runId);
    }

    // The stored files an outgoing message attached, read from its attachment note
    // ("…to Stackmere: a.pdf (key: uploads/a.pdf), b.png (key: uploads/b.png). Read…"),
    // as the attachments of the stored message's metadata.
    QJsonArray attachmentsNamed(const QString &sent, const QString &customerId, const QString &roleId) const
    {
        static const QRegularExpression
            note(QStringLiteral(
                     "\\[The user just attached the following file\\(s\\) to Stackmere: (.*)\\. Read them with "),
                 QRegularExpression::DotMatchesEverythingOption);
        static const QRegularExpression entry(QStringLiteral("(?:^|, )(.+?) \\(key: ([^)]*)\\)"));
        const QRegularExpressionMatch found = note.match(sent);
        if (!found.hasMatch())
            return {};
        const QList<QJsonObject> stored = m_storage.files(customerId, roleId);
        QJsonArray attachments;
        for (auto it = entry.globalMatch(found.captured(1)); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QString name = m.captured(1), key = m.captured(2);
            static const QRegularExpression image(QStringLiteral("\\.(png|jpe?g|gif|heic|webp)$"),
                                                  QRegularExpression::CaseInsensitiveOption);
            QJsonObject attachment{{"name", name}, {"isImage", image.match(name).hasMatch()}};
            for (const QJsonObject &f : stored) {
                if (f.value("s3_key").toString() != key)
                    continue;
                QJsonObject ref{{"customer_id", customerId},
                                {"role_id", roleId},
                                {"bucket", f.value("bucket")},
                                {"key", key},
                                {"filename", name}};
                if (f.contains("file_id"))
                    ref.insert("file_id", f.value("file_id"));
                if (f.contains("etag"))
                    ref.insert("etag", f.value("etag"));
                attachment.insert("ref", ref);
                break;
            }
            attachments.append(attachment);
        }
        return attachments;
    }

    // A direction sent into a running answer: taken up in the text at once, and the
    // answer says so ("applied"); one that comes after the end is not applied.
    QJsonObject steer(const QString &runId, const QString &conversation, const QString &steerId, const QString &text)
    {
        auto it = m_runs.find(runId);
        if (it == m_runs.end())
            return QJsonObject{{"id", runId}, {"conversation_id", conversation}, {"status", "complete"}};
        ChatRun &run = it.value();
        if (writable(run)) {
            const QString noted = QStringLiteral("\n\n*Noted \u2014 %1.*\n\n").arg(text);
            run.said += noted;
            run.stream->write(data({{"chunk", noted}}));
            run.steers.append({steerId, QStringLiteral("applied")});
        } else {
            run.steers.append({steerId, QStringLiteral("not_applied")});
        }
        return runJson(runId, run);
    }

    // A stop asked for: the answer ends with what it has said so far.
    QJsonObject stop(const QString &runId, const QString &conversation)
    {
        auto it = m_runs.find(runId);
        if (it == m_runs.end())
            return QJsonObject{{"id", runId}, {"conversation_id", conversation}, {"status", "complete"}};
        ChatRun &run = it.value();
        run.stopped = true;
        finishAnswer(runId, run);
        return runJson(runId, run);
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
        return {{"run", runJson(runId, run)},
                {"messages",
                 QJsonArray{
                     QJsonObject{{"id", "m-u-" + runId}, {"role", "user"}, {"content", run.question}, {"ts", now(-5)}},
                     QJsonObject{{"id", "m-a-" + runId}, {"role", "assistant"}, {"content", run.said}, {"ts", now()}}}}};
    }

    // Streams one chat answer: a run, a status, tool steps, the text in small pieces
    // at a pace slow enough to steer or stop, and an approval when the user asked
    // to send an e-mail. Answers take turns among shapes (a list, a code block, a
    // table, a long answer, links); a word in the message picks one.
    void answer(FakeStream &stream)
    {
        Account *a = accountOf(stream.request());
        if (!a) {
            stream.begin(401, {{"Content-Type", "application/json"}});
            stream.write(R"({"error":"unauthorized"})");
            stream.finish();
            return;
        }
        const QJsonObject body = stream.request().json();
        const QString message = body.value("display_message").toString(body.value("message").toString());
        const QString conversation = body.value("conversation_id").toString();
        const QString roleId = body.value("role_id").toString();
        const QString name = tovrinName(*a, roleId);
        const bool wantsMail = message.contains(QStringLiteral("mail"), Qt::CaseInsensitive)
                               || message.contains(QStringLiteral("send"), Qt::CaseInsensitive);
        int shape = a->turns++ % 5;
        const QString lower = message.toLower();
        if (lower.contains(QStringLiteral("code")) || lower.contains(QStringLiteral("script")))
            shape = 1;
        else if (lower.contains(QStringLiteral("table")) || lower.contains(QStringLiteral("compare")))
            shape = 2;
        else if (lower.contains(QStringLiteral("long")) || lower.contains(QStringLiteral("detail")))
            shape = 3;
        else if (lower.contains(QStringLiteral("link")) || lower.contains(QStringLiteral("source")))
            shape = 4;
        const QString runId = "run-" + shortId();
        ChatRun &run = m_runs[runId];
        run.customerId = a->customerId;
        run.stream = &stream;
        run.conversation = conversation;
        run.sessionId = body.value("session_id").toString();
        run.roleId = roleId;
        run.question = message;
        run.sent = body.value("message").toString();

        // Each step is written when its time comes, unless the answer ended meanwhile.
        QList<QJsonObject> steps;
        steps.append({{"run", QJsonObject{{"id", runId}, {"conversation_id", conversation}, {"status", "running"}}}});
        steps.append({{"status", QStringLiteral("Thinking\u2026")}});
        steps.append(
            {{"tool_event",
              QJsonObject{{"tool", "web_search"}, {"seq", 1}, {"status", "running"}, {"label", "Searching the web"}}}});
        steps.append({{"tool_event", QJsonObject{{"tool", "web_search"},
                                                 {"seq", 1},
                                                 {"status", "done"},
                                                 {"activity_code", "results"},
                                                 {"result_count", 3}}}});
        steps.append({{"tool_event", QJsonObject{{"tool", "read_file"}, {"seq", 2}, {"status", "running"}}}});
        steps.append(
            {{"tool_event",
              QJsonObject{{"tool", "read_file"}, {"seq", 2}, {"status", "done"}, {"summary", "Read 2 pages"}}}});
        QString text = answerText(shape, message, name);
        if (wantsMail)
            text += QStringLiteral("\n\nI drafted the e-mail; it goes out as soon as you approve it.");
        // Sent a few words at a time, as a model writes.
        const qsizetype chunkWords = shape == 3 ? 6 : 2;
        for (const QString &line : text.split(QLatin1Char('\n'))) {
            const QStringList words = line.split(QLatin1Char(' '));
            QString piece;
            for (qsizetype i = 0; i < words.size(); ++i) {
                piece += words.at(i) + (i + 1 < words.size() ? QStringLiteral(" ") : QString());
                if ((i + 1) % chunkWords == 0 && i + 1 < words.size()) {
                    steps.append({{"chunk", piece}});
                    piece.clear();
                }
            }
            steps.append({{"chunk", piece + QLatin1Char('\n')}});
        }
        if (wantsMail) {
            steps.append({{"tool_event", QJsonObject{{"tool", "send_email"},
                                                     {"seq", 3},
                                                     {"status", "waiting"},
                                                     {"activity_code", "approval_required"}}}});
            steps.append({{"approval_required",
                           QJsonObject{{"tool_name", "send_email"},
                                       {"tool_input", QJsonObject{{"to", "jordan@hartwell.example"},
                                                                  {"subject", "March invoices"},
                                                                  {"body", "Hi Jordan, both March invoices are "
                                                                           "scheduled for payment on Friday. Best, "
                                                                               + a->displayName.section(' ', 0, 0)}}},
                                       {"_signal_context", QJsonObject{{"run_id", runId}, {"step", 3}}},
                                       {"_signal_context_sig", "demo-signature"}}}});
        }

        // Paced like a real answer; the stream object belongs to the console. One step
        // at a time, each timed from the one before: timers of their own, due close
        // together, could fire out of order and scramble the text.
        writeSteps(runId, std::move(steps), 0);
    }

    void writeSteps(const QString &runId, QList<QJsonObject> steps, qsizetype next)
    {
        const int pace = (next < 6 ? 4 : 1) * m_options.answerPaceMs;
        QTimer::singleShot(pace, this, [this, runId, steps = std::move(steps), next]() mutable {
            auto it = m_runs.find(runId);
            if (it == m_runs.end())
                return;
            if (next == steps.size()) {
                finishAnswer(runId, it.value());
                return;
            }
            if (!writable(it.value()))
                return;
            const QJsonObject &step = steps.at(next);
            if (step.contains("chunk"))
                it->said += step.value("chunk").toString();
            it->stream->write(data(step));
            writeSteps(runId, std::move(steps), next + 1);
        });
    }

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

// ===================================================================== the console

DemoConsole::SignInKind DemoConsole::signInKind(const QString &email)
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

QString DemoConsole::customerIdFor(const QString &email)
{
    return QStringLiteral("cus_") + QString::fromLatin1(digestOf(email).toHex().left(12));
}

DemoConsole::DemoConsole(Options options, QObject *parent)
    : FakeConsole(parent, options.port)
{
    m_service = std::make_unique<DemoService>(*this, std::move(options));
}

DemoConsole::~DemoConsole() = default;

FakeStackmere &DemoConsole::storage()
{
    return m_service->storage();
}

bool DemoConsole::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    m_service->scriptFor(request);
    return FakeConsole::handleRequest(request, socket);
}
