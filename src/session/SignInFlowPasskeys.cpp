// The passkey steps: signing in with a passkey, and adding one to the signed-in
// account.
#include "session/SignInFlow.h"

#include "session/AppState.h"

#include "api/APIClient.h"
#include "base/CurrentException.h"
#include "api/AccountClient.h"
#include "session/PasskeyAuthController.h"
#include "session/SessionLog.h"
#include "records/APIError.h"

QCoro::Task<> SignInFlow::signInWithPasskey()
{
    QCoro::Task<> step = runGuarded(false, [this](CancelToken alive) -> QCoro::Task<> {
        const PasskeyAuthOptions options = co_await m_state.api().account().passkeyLoginOptions(alive);
        if (alive.isCancelled())
            co_return;
        const std::optional<QByteArray> challenge = base64UrlDecode(options.challenge);
        if (!challenge)
            throw APIError::transport(QStringLiteral("Bad challenge from server"));

        // Any passkey of the relying party signs in the account it belongs to; the
        // address typed earlier only puts its own passkeys first in the chooser.
        PasskeyAuthController *controller = m_passkeys.get();
        const PasskeyAssertionCredential credential = co_await controller->requestAssertion(*challenge,
                                                                                            m_state.pendingEmail());
        if (alive.isCancelled())
            co_return;

        const AccountClient::PasskeyLoginOutcome outcome
            = co_await m_state.api().account().passkeyLogin(assertionJSON(credential), alive);
        if (alive.isCancelled())
            co_return;
        if (!outcome.result.success)
            throw APIError::transport(outcome.result.error.value_or(QStringLiteral("Sign-in failed")));
        co_await m_state.completeSignIn(outcome.token);
    });
    co_await std::move(step);
}

QCoro::Task<> SignInFlow::registerPasskey()
{
    // A failure leaves the offer open so that the user can try again. The hand-over
    // belongs to the signed-in session: once it has ended (a sign-out), nothing more
    // is sent and nothing is written; its requests are cancelled, silently.
    QCoro::Task<> step = runGuarded(false, [this](CancelToken) -> QCoro::Task<> {
        const CancelToken session = m_state.sessionToken();
        const PasskeyRegisterOptions options = co_await m_state.api().account().passkeyRegisterOptions(session);
        if (session.isCancelled())
            co_return;
        const std::optional<QByteArray> challenge = base64UrlDecode(options.challenge);
        if (!challenge)
            throw APIError::transport(QStringLiteral("Bad challenge from server"));
        const std::optional<QByteArray> userId = base64UrlDecode(options.user.id);
        if (!userId)
            throw APIError::transport(QStringLiteral("Bad user id from server"));

        PasskeyAuthController *controller = m_passkeys.get();
        const PasskeyRegistrationCredential credential = co_await controller->requestRegistration(*challenge,
                                                                                                  options.user.name,
                                                                                                  *userId);
        if (session.isCancelled())
            co_return;

        co_await m_state.api().account().registerPasskey(registrationJSON(credential), session);
        if (session.isCancelled())
            co_return;

        // The registration stands whatever this says; it only brings `hasPasskey` up to date.
        std::optional<Session> refreshed;
        try {
            refreshed = co_await m_state.api().account().fetchSession(session);
        } catch (...) {
            qCDebug(lcSession) << "Session not refreshed after the passkey was added:" << describeCurrentException();
        }

        if (session.isCancelled())
            co_return;
        if (refreshed)
            m_state.setSession(std::move(refreshed));
        m_state.setPostLoginModal(std::nullopt);
    });
    co_await std::move(step);
}
