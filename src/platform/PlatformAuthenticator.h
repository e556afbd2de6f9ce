#pragma once

#include "platform/PasskeyChooserDialog.h"
#include "platform/PasskeyService.h"
#include "platform/SecretStore.h"

#include <functional>
#include <memory>

// A software passkey authenticator for this desktop. Each passkey is an ES256 (P-256)
// key pair whose private half lives only in the secret store, together with its
// credential id, relying party, user handle and user name; an index entry lists
// them. Nothing of a passkey is written to a file by this class.
//
// Registration makes a key and answers with a "none" attestation. An assertion lets
// the user pick one of the relying party's passkeys in a chooser; that pick is the
// user's consent and verification. The signature counter stays zero: relying parties
// read that as "no counter", and signing needs no write to the store.
//
// A locked keyring fails a request with "Your passkeys could not be reached." after
// its first unlock prompt: nothing else is read or written once the user has declined.
//
// Requests that are under way when the authenticator is destroyed finish without it;
// an open chooser closes and its request ends as cancelled.
class PlatformAuthenticator final : public PasskeyService {
public:
    // Picks among the stored passkeys: an index into `choices`, or none to cancel.
    using Chooser = std::function<QCoro::Task<std::optional<int>>(QString rpId, QList<PasskeyChoice> choices)>;
    // Whether the secret store is locked now. Asked only when an entry reads as
    // missing: a locked keyring whose unlock prompt the user declined answers a read
    // exactly like an empty one.
    using LockCheck = std::function<QCoro::Task<bool>()>;

    static QString defaultService() { return QStringLiteral("ai.kestrova.passkeys"); }

    explicit PlatformAuthenticator(std::shared_ptr<SecretStore> store, QString service = defaultService());
    ~PlatformAuthenticator() override;

    PlatformAuthenticator(const PlatformAuthenticator &) = delete;
    PlatformAuthenticator &operator=(const PlatformAuthenticator &) = delete;

    // Replaces the chooser window; an empty chooser brings back PasskeyChooserDialog.
    void setChooser(Chooser chooser);
    // Replaces the lock check; an empty one brings back secretServiceLocked().
    void setLockCheck(LockCheck check);

    // The default collection of the desktop's Secret Service is locked. Reading the
    // flag never prompts; no service, no collection or no answer counts as unlocked.
    static QCoro::Task<bool> secretServiceLocked(QString service = QStringLiteral("org.freedesktop.secrets"));

    // The preferred user's passkeys lead the chooser and the first of them is chosen
    // already; with no preferred user the first passkey is.
    QCoro::Task<PasskeyAssertionCredential> requestAssertion(QString rpId, QByteArray challenge,
                                                             QString preferredUserName = QString()) override;
    QCoro::Task<PasskeyRegistrationCredential> requestRegistration(QString rpId, QByteArray challenge, QString userName,
                                                                   QByteArray userId) override;

    // Where the secret store keeps the list of passkeys, and each passkey's entry.
    static QString indexAccount() { return QStringLiteral("index"); }
    static QString credentialAccount(const QByteArray &credentialId);

    struct State;

private:
    std::shared_ptr<State> m_state;
};
