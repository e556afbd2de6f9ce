#include "session/PasskeyAuthController.h"

#include "platform/KeychainSecretStore.h"
#include "platform/PlatformAuthenticator.h"
#include "records/APIError.h"

#include <coroutine>
#include <utility>

// The open request: filled once by the authenticator's end, read once by the caller.
struct PasskeyAuthController::Continuation {
    std::coroutine_handle<> waiter;
    std::optional<PasskeyAuthorization> authorization;
    std::exception_ptr error;
    bool ended = false;
};

namespace {

using Continuation = PasskeyAuthController::Continuation;

// Suspends the caller until the continuation has its end (at once when it already has).
struct ContinuationAwaiter {
    std::shared_ptr<Continuation> continuation;

    bool await_ready() const noexcept { return continuation->ended; }
    void await_suspend(std::coroutine_handle<> handle) { continuation->waiter = handle; }
    PasskeyAuthorization await_resume()
    {
        if (continuation->error)
            std::rethrow_exception(continuation->error);
        return std::move(*continuation->authorization);
    }
};

// Waits for the authenticator's run and reports its end to the controller, unless
// the controller has gone meanwhile.
template<typename Credential>
QCoro::Task<> relay(QCoro::Task<Credential> run, CancelToken alive, PasskeyAuthController *controller)
{
    std::optional<PasskeyAuthorization> authorization;
    std::exception_ptr error;
    try {
        authorization.emplace(co_await std::move(run));
    } catch (...) {
        // Handed to the controller below, whose caller shows it.
        error = std::current_exception();
    }
    if (alive.isCancelled())

        co_return;
    if (error)
        controller->didCompleteWithError(error);
    else
        controller->didCompleteWithAuthorization(std::move(*authorization));
}

APIError unexpectedCredential()
{
    return APIError::transport(QStringLiteral("Unexpected credential type"));
}

}  // namespace

PasskeyAuthController::PasskeyAuthController(std::shared_ptr<PasskeyService> service, QString relyingPartyId,
                                             QObject *parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_relyingPartyId(std::move(relyingPartyId))
{}

PasskeyAuthController::~PasskeyAuthController()
{
    m_alive.cancel();
    // The caller of an open request learns that it will never end; it must not come
    // back into whatever owned this controller (its own token says so).
    if (m_continuation)
        resume(std::nullopt, std::make_exception_ptr(CancellationError()));
    // Dropping the authenticator closes its window; its run then ends unreported.
}

void PasskeyAuthController::setService(std::shared_ptr<PasskeyService> service)
{
    m_service = std::move(service);
}

PasskeyService &PasskeyAuthController::service()
{
    if (!m_service)
        m_service = std::make_shared<PlatformAuthenticator>(std::make_shared<KeychainSecretStore>());
    return *m_service;
}

QCoro::Task<PasskeyAssertionCredential> PasskeyAuthController::requestAssertion(QByteArray challenge,
                                                                                QString preferredUserName)
{
    // No list of allowed credentials: the user is offered every passkey of the party.
    // The request is built before the await: GCC 12 destroys a temporary converted
    // inside a co_await expression twice.
    PasskeyAuthorizationRequest request = PasskeyAssertionRequest{std::move(challenge), std::move(preferredUserName)};
    PasskeyAuthorization authorization = co_await perform(std::move(request));
    auto *assertion = std::get_if<PasskeyAssertionCredential>(&authorization);
    if (!assertion)
        throw unexpectedCredential();
    // The server can do nothing with an assertion that lacks one of its parts.
    if (assertion->rawAuthenticatorData.isEmpty() || assertion->signature.isEmpty() || assertion->userId.isEmpty())
        throw PasskeyError(PasskeyError::Kind::failed, QStringLiteral("The passkey answer was incomplete."));
    co_return std::move(*assertion);
}

QCoro::Task<PasskeyRegistrationCredential> PasskeyAuthController::requestRegistration(QByteArray challenge,
                                                                                      QString userName,
                                                                                      QByteArray userId)
{
    PasskeyAuthorizationRequest request = PasskeyRegistrationRequest{std::move(challenge), std::move(userName),
                                                                     std::move(userId)};
    PasskeyAuthorization authorization = co_await perform(std::move(request));
    auto *registration = std::get_if<PasskeyRegistrationCredential>(&authorization);
    if (!registration)
        throw unexpectedCredential();
    co_return std::move(*registration);
}

QCoro::Task<PasskeyAuthorization> PasskeyAuthController::perform(PasskeyAuthorizationRequest request)
{
    if (m_continuation)
        throw PasskeyError(PasskeyError::Kind::busy, QStringLiteral("Another passkey request is already open."));
    auto continuation = std::make_shared<Continuation>();
    m_continuation = continuation;
    // The authenticator may end the request before this returns; the awaiter below
    // then finds the end already there.
    start(request);
    ContinuationAwaiter ending{continuation};
    co_return co_await ending;
}

void PasskeyAuthController::start(const PasskeyAuthorizationRequest &request)
{
    PasskeyService &authenticator = service();
    // Each run is made before it is handed on (never inside one co_await expression)
    // and holds nothing of the controller but the token that says it is gone.
    if (const auto *assertion = std::get_if<PasskeyAssertionRequest>(&request)) {
        QCoro::Task<PasskeyAssertionCredential> run = authenticator.requestAssertion(m_relyingPartyId,
                                                                                     assertion->challenge,
                                                                                     assertion->preferredUserName);
        QCoro::Task<> reporting = relay(std::move(run), m_alive, this);
        Q_UNUSED(reporting);
    } else {
        const auto &registration = std::get<PasskeyRegistrationRequest>(request);
        QCoro::Task<PasskeyRegistrationCredential> run = authenticator.requestRegistration(m_relyingPartyId,
                                                                                           registration.challenge,
                                                                                           registration.userName,
                                                                                           registration.userId);
        QCoro::Task<> reporting = relay(std::move(run), m_alive, this);
        Q_UNUSED(reporting);
    }
}

void PasskeyAuthController::didCompleteWithAuthorization(PasskeyAuthorization authorization)
{
    resume(std::move(authorization), nullptr);
}

void PasskeyAuthController::didCompleteWithError(std::exception_ptr error)
{
    resume(std::nullopt, std::move(error));
}

void PasskeyAuthController::resume(std::optional<PasskeyAuthorization> authorization, std::exception_ptr error)
{
    // Taken before anything else, so that a second end finds nothing to resume.
    std::shared_ptr<Continuation> continuation = std::exchange(m_continuation, nullptr);
    if (!continuation)
        return;
    continuation->authorization = std::move(authorization);
    continuation->error = error ? std::move(error)
                                : (continuation->authorization ? nullptr
                                                               : std::make_exception_ptr(unexpectedCredential()));
    continuation->ended = true;
    if (std::coroutine_handle<> waiter = std::exchange(continuation->waiter, nullptr))
        waiter.resume();
}

QString base64UrlEncode(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> base64UrlDecode(const QString &text)
{
    // Back to standard base64 with its padding, then decoded strictly: any other
    // character, blank or misplaced "=" fails.
    QString standard = text;
    standard.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (standard.size() % 4 != 0)
        standard.append(QLatin1Char('='));
    for (const QChar c : standard) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(standard.toLatin1(),
                                                        QByteArray::Base64Encoding
                                                            | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

namespace {
// The envelope both credential objects share around their "response".
QJsonObject credentialObject(const QByteArray &credentialId, const QJsonObject &response)
{
    const QString id = base64UrlEncode(credentialId);
    QJsonObject object;
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("rawId"), id);
    object.insert(QStringLiteral("type"), QStringLiteral("public-key"));
    object.insert(QStringLiteral("authenticatorAttachment"), QStringLiteral("platform"));
    object.insert(QStringLiteral("clientExtensionResults"), QJsonObject());
    object.insert(QStringLiteral("response"), response);
    return object;
}
}  // namespace

QJsonObject assertionJSON(const PasskeyAssertionCredential &credential)
{
    QJsonObject response;
    response.insert(QStringLiteral("clientDataJSON"), base64UrlEncode(credential.rawClientDataJSON));
    response.insert(QStringLiteral("authenticatorData"), base64UrlEncode(credential.rawAuthenticatorData));
    response.insert(QStringLiteral("signature"), base64UrlEncode(credential.signature));
    response.insert(QStringLiteral("userHandle"), base64UrlEncode(credential.userId));

    return credentialObject(credential.credentialId, response);
}

QJsonObject registrationJSON(const PasskeyRegistrationCredential &credential)
{
    QJsonObject response;
    response.insert(QStringLiteral("clientDataJSON"), base64UrlEncode(credential.rawClientDataJSON));
    response.insert(QStringLiteral("attestationObject"),
                    credential.rawAttestationObject ? base64UrlEncode(*credential.rawAttestationObject) : QString());

    return credentialObject(credential.credentialId, response);
}
