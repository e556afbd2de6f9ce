/*
 * Carries each request to its route and holds the plumbing the route families share. A request
 * enters through handleRequest, which lets the service script a route for a path not yet known
 * before FakeConsole dispatches it. Handlers wrapped by authed turn the bearer token into an
 * address through m_sessions, and the address into an account. The repeating timers of live mode
 * and the one-shot timers of later work on the same accounts, so their changes show in later
 * requests.
 */
#include "fake/DemoConsole.h"

#include "fake/DemoService.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <cstdio>

namespace demo {

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString now(qint64 offsetSeconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(offsetSeconds).toString(Qt::ISODateWithMs);
}

QString shortId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
}

QByteArray digestOf(const QString &email)
{
    return QCryptographicHash::hash(email.trimmed().toLower().toUtf8(), QCryptographicHash::Sha256);
}

// The passkey server reads m_options because the parameter has been moved from by then.
// storageOptions() runs while m_sessions and m_accounts are not constructed yet, so it must not
// read them.
DemoService::DemoService(DemoConsole &console, DemoConsole::Options options)
    : m_console(console)
    , m_options(std::move(options))
    , m_passkeys(console, m_options.passkeyRpId, nobody())
    , m_storage(console, storageOptions())
{
    scriptFixedRoutes();
    // The passkey account has to be chosen before the passkey handler runs, which depends on this
    // signal being emitted ahead of dispatch.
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
        // A line starting with a colon is a comment in an event stream: clients ignore it, but it
        // keeps an idle connection busy.
        connect(keepAlive, &QTimer::timeout, this, [this] {
            for (auto &[id, account] : m_accounts)
                broadcast(account, ": keep-alive\n\n");
        });
        keepAlive->start(15000);
    }
}

void DemoService::scriptFor(const QHttpServerRequest &request)
{
    const QByteArray method = methodOf(request.method());
    const QByteArray path = request.url().path(QUrl::FullyEncoded).toUtf8();
    // The key is method and path without the query, such as "GET /api/events", so requests
    // differing only in their query share one route.
    if (!method.isEmpty() && !m_scripted.contains(method + ' ' + path))
        scriptDynamicRoute(method, path);
}

QByteArray DemoService::methodOf(QHttpServerRequest::Method method)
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

void DemoService::route(const QByteArray &method, const QByteArray &target, Handler handler)
{
    m_scripted.insert(method + ' ' + target);
    m_console.on(method, target).handle(std::move(handler));
}

QString DemoService::bearerToken(const FakeRequest &r)
{
    const QByteArray auth = r.header("Authorization");
    return auth.startsWith("Bearer ") ? QString::fromUtf8(auth.mid(7)) : QString();
}

// Null means an unknown token; a known one gets its account, made on first use if need be.
Account *DemoService::accountOf(const FakeRequest &r)
{
    const auto session = m_sessions.constFind(bearerToken(r));
    if (session == m_sessions.cend())
        return nullptr;
    return &account(session.value());
}

DemoService::Handler DemoService::authed(std::function<FakeAnswer(Account &, const FakeRequest &)> handler)
{
    return [this, handler](const FakeRequest &r) {
        Account *account = accountOf(r);
        if (!account)
            return FakeAnswer::json(401, R"({"error":"unauthorized"})");
        return handler(*account, r);
    };
}

// With three Tovrins, index 5 becomes 2. The list must not be empty, or the index would be -1.
const Tovrin &DemoService::tovrinAt(const Account &a, int index)
{
    return a.tovrins.at(std::min<qsizetype>(index, a.tovrins.size() - 1));
}

QString DemoService::tovrinName(const Account &a, const QString &id)
{
    for (const Tovrin &t : a.tovrins)
        if (t.id == id)
            return t.name;
    return QStringLiteral("your Tovrin");
}

// Captures the customer id, not a reference, and looks the account up when the timer fires. With
// the service as context object, nothing runs once it is destroyed.
void DemoService::later(int ms, const QString &customerId, std::function<void(Account &)> work)
{
    QTimer::singleShot(ms, this, [this, customerId, work = std::move(work)] {
        auto it = m_accounts.find(customerId);
        if (it != m_accounts.end())
            work(it->second);
    });
}

void DemoService::scriptFixedRoutes()
{
    scriptSignInRoutes();
    scriptWorkforceRoutes();
    scriptEventRoutes();
    scriptBackgroundRoutes();
}

void DemoService::scriptDynamicRoute(const QByteArray &method, const QByteArray &path)
{
    if (scriptWorkforceRoute(method, path))
        return;
    scriptBackgroundRoute(method, path);
}

}  // namespace demo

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
    return QStringLiteral("cus_") + QString::fromLatin1(demo::digestOf(email).toHex().left(12));
}

DemoConsole::DemoConsole(Options options, QObject *parent)
    : FakeConsole(parent, options.port)
{
    // Built in the body, once the FakeConsole base exists, because the service's constructor
    // registers routes on it and connects to its signal.
    m_service = std::make_unique<demo::DemoService>(*this, std::move(options));
}

// Defined here, where DemoService is a complete type, as unique_ptr needs that to delete it.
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
