#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

class SecretStore;

// The one credential kept between runs: the session token, in a single entry of the
// desktop's secret store under service "ai.kestrova.console", account "session_token".
// A console that overrides the built-in one (local trials) keeps its token under an
// account of its own, so that neither console is ever sent the other's token.
//
// The secret store answers asynchronously but runs its jobs one at a time in the
// order they were issued. Each operation here issues its jobs at the moment it is
// called, before it returns, so every later operation sees the effect of every
// earlier one exactly as if the calls had blocked: a delete issued at sign-out can
// never land after the save of a later sign-in. Callers await an operation only when
// they need its outcome (the load); a save or delete may be left to finish on its own.
//
// Nothing is ever written in the clear: with no secret service reachable, a save fails
// (its task yields false) and the token lives only in memory for this run.
class SessionTokenStore {
public:
    static inline const QString service = QStringLiteral("ai.kestrova.console");
    // The built-in console's account.
    static inline const QString builtInAccount = QStringLiteral("session_token");

    explicit SessionTokenStore(SecretStore &secrets, QString account = builtInAccount)
        : m_secrets(&secrets)
        , m_account(std::move(account))
    {}

    // The account of a console that overrides the built-in one: "session_token@"
    // followed by its origin, e.g. "session_token@http://127.0.0.1:8080".
    static QString accountFor(const QUrl &consoleOrigin);

    const QString &account() const { return m_account; }

    // The process-wide store on the desktop's Secret Service.
    static SecretStore &defaultSecrets();

    // Starts reading the token of `account` from the default store now, ahead of the
    // launch's restore: the first load of that account takes this read's answer, as
    // long as no other token operation was issued in between (then it reads afresh).
    // For the start of main, right after the application object: the read goes on
    // while the window is made.
    static void readAhead(const QString &account);

    // Replaces any stored token: a delete, then a write of the token's UTF-8 bytes.
    // Yields whether the token is now stored; a failed write leaves no entry behind.
    QCoro::Task<bool> saveSessionToken(const QString &token);

    // Removes the entry. A missing entry or an unreachable store is not reported.
    QCoro::Task<> deleteSessionToken();

    // The stored token; none when there is none or when the stored bytes are not valid
    // UTF-8. A store that cannot be read (unreachable, locked, refusing) is not an
    // empty one: the read's SecretStoreError goes to the caller.
    QCoro::Task<std::optional<QString>> loadSessionToken();

private:
    SecretStore *m_secrets;
    QString m_account;
};
