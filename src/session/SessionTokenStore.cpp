#include "session/SessionTokenStore.h"

#include "platform/KeychainSecretStore.h"
#include "session/SessionLog.h"

#include <QStringDecoder>

#include <optional>
#include <utility>

namespace {

struct ReadAhead {
    QString account;
    // The token operations issued before it; taken only while no other followed.
    quint64 issuedAfter = 0;
    std::optional<QCoro::Task<std::optional<QByteArray>>> read;
};

// Kept to the end of the process: a read nobody took still finishes into it.
ReadAhead *readAheadState = nullptr;
quint64 tokenOperations = 0;

}  // namespace

SecretStore &SessionTokenStore::defaultSecrets()
{
    static KeychainSecretStore store;
    return store;
}

void SessionTokenStore::readAhead(const QString &account)
{
    // One at a time: a read still under way stays where it is; one that finished
    // untaken (another operation came first) makes way.
    if (readAheadState && readAheadState->read && !readAheadState->read->isReady())
        return;
    delete readAheadState;
    readAheadState = new ReadAhead{account, tokenOperations, defaultSecrets().readSecret(service, account)};
}

QString SessionTokenStore::accountFor(const QUrl &consoleOrigin)
{
    const QUrl origin = consoleOrigin.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery
                                               | QUrl::RemoveFragment);
    return builtInAccount + QLatin1Char('@') + origin.toString(QUrl::FullyEncoded);
}

QCoro::Task<bool> SessionTokenStore::saveSessionToken(const QString &token)
{
    // Both jobs are issued before the first suspension, so they keep their place in
    // the store's queue relative to every other token operation.
    QCoro::Task<> removal = m_secrets->deleteSecret(service, m_account);
    QCoro::Task<> write = m_secrets->writeSecret(service, m_account, token.toUtf8());
    ++tokenOperations;
    try {
        co_await std::move(removal);
    } catch (const std::exception &e) {
        // No entry, or no store: the write below says whether the token is kept.
        qCDebug(lcSession) << "Old session token not removed before the write:" << e.what();
    }
    try {
        co_await std::move(write);
    } catch (const std::exception &e) {
        qCDebug(lcSession) << "Session token not stored:" << e.what();
        co_return false;
    }
    co_return true;
}

QCoro::Task<> SessionTokenStore::deleteSessionToken()
{
    QCoro::Task<> removal = m_secrets->deleteSecret(service, m_account);
    ++tokenOperations;
    try {
        co_await std::move(removal);
    } catch (const std::exception &e) {
        qCDebug(lcSession) << "Session token not removed:" << e.what();
    }
}

QCoro::Task<std::optional<QString>> SessionTokenStore::loadSessionToken()
{
    std::optional<QCoro::Task<std::optional<QByteArray>>> read;
    if (readAheadState && readAheadState->read && m_secrets == &defaultSecrets() && readAheadState->account == m_account
        && readAheadState->issuedAfter == tokenOperations)
        read = std::exchange(readAheadState->read, std::nullopt);
    else
        read = m_secrets->readSecret(service, m_account);
    ++tokenOperations;
    const std::optional<QByteArray> bytes = co_await std::move(*read);
    if (!bytes)
        co_return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        co_return std::nullopt;
    co_return text;
}
