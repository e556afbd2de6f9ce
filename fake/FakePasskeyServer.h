#pragma once

// FakePasskeyServer: the console's passkey endpoints on a FakeConsole, checking
// what a client sends the way a relying party must.
//
//     FakeConsole fake;
//     FakePasskeyServer passkeys(fake, QStringLiteral("kestrova.ai"), account);
//     ... the client registers a passkey, then signs in with it ...
//     EXPECT_EQ(passkeys.credentials().size(), 1);
//
// Routes (all POST):
//   "/api/passkey/register-options"  a fresh challenge and the account's user handle;
//                                    needs "Authorization: Bearer <session token>".
//   "/api/passkey/register"          reads the registration object: the client data
//                                    (type "webauthn.create", one of its register
//                                    challenges, origin "https://" + relying party) and
//                                    the attestation object (CBOR, format "none"),
//                                    whose authenticator data must name the relying
//                                    party and carry the credential id and its COSE
//                                    ES256 public key, which is stored.
//                                    Answers {"verified":true}; needs the session too.
//   "/api/passkey/login-options"     a fresh challenge.
//   "/api/passkey/login"             reads {"credential": assertion}: a stored
//                                    credential, client data of type "webauthn.get"
//                                    with one of its login challenges and the origin,
//                                    authenticator data for the relying party with the
//                                    user-present flag, a user handle that matches, and
//                                    an ES256 signature by the stored key over
//                                    authenticatorData || SHA-256(clientDataJSON).
//                                    Answers {"success":true,…} with the session in
//                                    "Set-Cookie: kestrova_session=…".
// Every challenge is used at most once, whatever the outcome. A refused request gets
// 400 (401 without the session) with {"error": reason}; `lastRefusal()` says why.
//
// The state is shared with the routes, so a route answering after this object is
// gone still works on it. Installing again (or `on` for one of the routes) replaces
// the routes' scripts, so a test can script a bad answer for one of them.

#include "fake/FakeConsole.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class FakePasskeyServer {
public:
    struct Account {
        QString customerId = QStringLiteral("cust-1");
        QString email = QStringLiteral("ada@example.com");
        QByteArray userId = QByteArrayLiteral("user-handle-cust-1");
        QString userName = QStringLiteral("ada@example.com");
        QString displayName = QStringLiteral("Ada");
        // Issued by a passkey sign-in; the bearer token that registration needs.
        QString sessionToken = QStringLiteral("tok-1");
    };

    // One registered passkey.
    struct Credential {
        QByteArray id;
        QByteArray userId;
        QByteArray coseKey;  // the COSE_Key exactly as registered
        QByteArray x;        // its P-256 point
        QByteArray y;
        quint32 signCount = 0;
        int signIns = 0;  // accepted assertions
    };

    FakePasskeyServer(FakeConsole &console, QString rpId);
    FakePasskeyServer(FakeConsole &console, QString rpId, Account account);
    ~FakePasskeyServer();

    FakePasskeyServer(const FakePasskeyServer &) = delete;
    FakePasskeyServer &operator=(const FakePasskeyServer &) = delete;

    // (Re)scripts the four routes on the console.
    void install();

    const QString &rpId() const;
    QString origin() const;
    const Account &account() const;
    void setAccount(Account account);

    const QList<Credential> &credentials() const;
    void forgetCredentials();
    // Challenges handed out and not yet used.
    QList<QByteArray> openRegisterChallenges() const;
    QList<QByteArray> openLoginChallenges() const;
    // Why the last registration or sign-in was refused; empty after one was accepted.
    const QString &lastRefusal() const;

    struct State;

private:
    FakeConsole &m_console;
    std::shared_ptr<State> m_state;
};
