/*
 * Builds the object that joins one transport to the clients for each area of the service, and
 * keeps the process-wide instance. The area clients work through the same transport, so they share
 * its address and token.
 */
#include "api/APIClient.h"

#include "api/APITransport.h"
#include "api/AccountClient.h"
#include "api/BackgroundClient.h"
#include "api/ChatClient.h"
#include "api/ConversationsClient.h"
#include "api/EventsClient.h"
#include "api/StorageClient.h"

#ifndef KESTROVA_TRUSTED_HOSTS
#define KESTROVA_TRUSTED_HOSTS "kestrova.ai,console.kestrova.ai,files.kestrova.ai"
#endif

namespace {

// Left invalid until configureShared is called, which makes shared() fall back to the built-in
// address.
QUrl g_sharedBase;
APIClient *g_shared = nullptr;

}  // namespace

APIClient::APIClient(const QUrl &base, QSet<QString> trustedHosts, QObject *parent)
    : QObject(parent)
    // A child as well, so that the network sessions and their replies stay in this object's tree.
    , m_transport(std::make_unique<APITransport>(base, std::move(trustedHosts), this))
    , m_account(std::make_unique<AccountClient>(*m_transport))
    , m_chat(std::make_unique<ChatClient>(*m_transport))
    , m_conversations(std::make_unique<ConversationsClient>(*m_transport))
    , m_events(std::make_unique<EventsClient>(*m_transport))
    , m_background(std::make_unique<BackgroundClient>(*m_transport))
    , m_storage(std::make_unique<StorageClient>(*m_transport))
{}

APIClient::~APIClient() = default;

QUrl APIClient::builtInBase()
{
    return QUrl(QStringLiteral(KESTROVA_CONSOLE_BASE));
}

QSet<QString> APIClient::defaultTrustedHosts()
{
    QSet<QString> hosts;
    // Host checks compare lower-case names, so entries are trimmed and lowered here; "
    // Files.Example" becomes "files.example".
    for (const QString &h : QStringLiteral(KESTROVA_TRUSTED_HOSTS).split(QLatin1Char(','), Qt::SkipEmptyParts))
        hosts.insert(h.trimmed().toLower());
    return hosts;
}

void APIClient::configureShared(const QUrl &base)
{
    g_sharedBase = base;
}

APIClient &APIClient::shared()
{
    // The base is read just once, at creation; a later configureShared leaves the existing client
    // as it is.
    if (!g_shared)
        g_shared = new APIClient(g_sharedBase.isValid() ? g_sharedBase : builtInBase());
    return *g_shared;
}
