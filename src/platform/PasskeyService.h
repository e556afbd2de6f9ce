#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <exception>
#include <optional>
#include <string>

// The relying party of every passkey request: the service's web domain, fixed when
// the application is built.
QString passkeyRelyingPartyId();

// A new passkey, as the relying party's registration step wants it.
struct PasskeyRegistrationCredential {
    QByteArray credentialId;
    std::optional<QByteArray> rawAttestationObject;  // none when the authenticator gives none
    QByteArray rawClientDataJSON;

    bool operator==(const PasskeyRegistrationCredential &) const = default;
};

// A signed assertion with one stored passkey, as the relying party's sign-in step wants it.
struct PasskeyAssertionCredential {
    QByteArray credentialId;
    QByteArray rawAuthenticatorData;
    QByteArray rawClientDataJSON;
    QByteArray signature;
    QByteArray userId;

    bool operator==(const PasskeyAssertionCredential &) const = default;
};

// Why a passkey request ended without a credential.
class PasskeyError : public std::exception {
public:
    enum class Kind {
        cancelled,       // the user closed the request; show nothing
        noCredentials,   // no passkey of the relying party is stored here
        busy,            // another request is on screen
        invalidRequest,  // the request itself was unusable (no challenge, bad user id, …)
        storeFailed,     // the secret store holding the passkeys failed
        failed,          // anything else (a damaged entry, a key that could not be made)
    };

    PasskeyError(Kind kind, QString text);

    Kind kind() const { return m_kind; }
    bool isUserCancellation() const { return m_kind == Kind::cancelled; }
    QString localizedDescription() const { return m_text; }

    const char *what() const noexcept override { return m_what.c_str(); }

private:
    Kind m_kind;
    QString m_text;
    std::string m_what;
};

// The platform's passkey service: makes passkeys for a relying party and signs its
// challenges with them. One request runs at a time.
class PasskeyService {
public:
    virtual ~PasskeyService() = default;

    // Lets the user pick one stored passkey of `rpId` and signs with it. Every passkey
    // of the party is offered; those of `preferredUserName` (an address the user typed,
    // if any) come first.
    virtual QCoro::Task<PasskeyAssertionCredential> requestAssertion(QString rpId, QByteArray challenge,
                                                                     QString preferredUserName = QString())
        = 0;
    // Makes a new passkey of `rpId` for the user; it replaces an earlier one of the same user.
    virtual QCoro::Task<PasskeyRegistrationCredential> requestRegistration(QString rpId, QByteArray challenge,
                                                                           QString userName, QByteArray userId)
        = 0;
};
