#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>

class APITransport;
class AccountClient;
class BackgroundClient;
class ChatClient;
class ConversationsClient;
class EventsClient;
class StorageClient;

// The one client of the console server: it owns the transport (address, token, time-outs)
// and one client per area of the service, and hands them out; callers include the
// header of the area they use. Lives on the main thread.
class APIClient : public QObject {
    Q_OBJECT
public:
    explicit APIClient(const QUrl &base, QSet<QString> trustedHosts = defaultTrustedHosts(), QObject *parent = nullptr);
    ~APIClient() override;

    // The process-wide client, made on first use. Its base is the built-in address,
    // or the one given to configureShared before first use.
    static APIClient &shared();
    static void configureShared(const QUrl &base);
    static QUrl builtInBase();
    static QSet<QString> defaultTrustedHosts();

    APITransport &transport() { return *m_transport; }
    const APITransport &transport() const { return *m_transport; }
    AccountClient &account() { return *m_account; }
    ChatClient &chat() { return *m_chat; }
    ConversationsClient &conversations() { return *m_conversations; }
    EventsClient &events() { return *m_events; }
    BackgroundClient &background() { return *m_background; }
    StorageClient &storage() { return *m_storage; }
    const StorageClient &storage() const { return *m_storage; }

private:
    // The transport first: the area clients hold a reference to it.
    std::unique_ptr<APITransport> m_transport;
    std::unique_ptr<AccountClient> m_account;
    std::unique_ptr<ChatClient> m_chat;
    std::unique_ptr<ConversationsClient> m_conversations;
    std::unique_ptr<EventsClient> m_events;
    std::unique_ptr<BackgroundClient> m_background;
    std::unique_ptr<StorageClient> m_storage;
};
