#pragma once

#include "base/TaskHandle.h"
#include "platform/PasskeyService.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <variant>

// What one passkey request asks of the authenticator.
struct PasskeyAssertionRequest {
    QByteArray challenge;
    // Whose passkeys the chooser lists first; empty for no one in particular.
    QString preferredUserName;
};
struct PasskeyRegistrationRequest {
    QByteArray challenge;
    QString userName;
    QByteArray userId;
};
using PasskeyAuthorizationRequest = std::variant<PasskeyAssertionRequest, PasskeyRegistrationRequest>;

// What the authenticator handed back for a request.
using PasskeyAuthorization = std::variant<PasskeyAssertionCredential, PasskeyRegistrationCredential>;

// Runs the passkey requests of the sign-in steps on the desktop's passkey service, for
// the relying party fixed at build time (the options a server sends never change it).
//
// One request at a time: a request stays open from the moment it is handed to the
// authenticator until the authenticator reports its end through one of the two
// completion calls, and that end resumes the waiting caller exactly once. A completion
// that finds no request waiting does nothing. When the controller goes while a request
// is open, the caller resumes with CancellationError; an authenticator that nobody
// else holds goes too, and its window closes.
class PasskeyAuthController : public QObject {
    Q_OBJECT
public:
    // Without a service the desktop's software authenticator is used, with its
    // passkeys in the desktop's secret store; it is made on first use.
    explicit PasskeyAuthController(std::shared_ptr<PasskeyService> service = nullptr,
                                   QString relyingPartyId = passkeyRelyingPartyId(), QObject *parent = nullptr);
    ~PasskeyAuthController() override;

    const QString &relyingPartyId() const { return m_relyingPartyId; }
    // Puts another authenticator in place for the requests that follow.
    void setService(std::shared_ptr<PasskeyService> service);

    // Signs `challenge` with a passkey of the relying party that the user picks; the
    // passkeys of `preferredUserName` are offered first. Fails with the authenticator's
    // PasskeyError, or APIError::transport ("Unexpected credential type") when
    // something other than an assertion came back.
    QCoro::Task<PasskeyAssertionCredential> requestAssertion(QByteArray challenge,
                                                             QString preferredUserName = QString());
    // Makes a new passkey of the relying party for the user. Fails like requestAssertion.
    QCoro::Task<PasskeyRegistrationCredential> requestRegistration(QByteArray challenge, QString userName,
                                                                   QByteArray userId);
    // Hands one request to the authenticator and waits for its end.
    QCoro::Task<PasskeyAuthorization> perform(PasskeyAuthorizationRequest request);

    // The authenticator's two ends of a request.
    void didCompleteWithAuthorization(PasskeyAuthorization authorization);
    void didCompleteWithError(std::exception_ptr error);

    // A request is open and its caller waits.
    bool isWaiting() const { return m_continuation != nullptr; }

    struct Continuation;

private:
    PasskeyService &service();
    void start(const PasskeyAuthorizationRequest &request);
    void resume(std::optional<PasskeyAuthorization> authorization, std::exception_ptr error);

    std::shared_ptr<PasskeyService> m_service;
    QString m_relyingPartyId;
    std::shared_ptr<Continuation> m_continuation;
    // Cancelled first thing on destruction: an authenticator run that ends later
    // never comes back into the controller.
    CancelToken m_alive;
};

// Base64url without padding (RFC 4648, section 5).
QString base64UrlEncode(const QByteArray &bytes);
// Base64url with or without its padding; none when the text is not valid.
std::optional<QByteArray> base64UrlDecode(const QString &text);

// The credential objects the console server reads, every byte value in base64url
// without padding.
QJsonObject assertionJSON(const PasskeyAssertionCredential &credential);
QJsonObject registrationJSON(const PasskeyRegistrationCredential &credential);
