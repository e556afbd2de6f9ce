// The sign-in steps: the e-mail step, the code step, e-mail verification before
// authenticator enrolment, enrolment with its recovery codes, going back, and
// closing the recovery codes.
#include "session/SignInFlow.h"

#include "session/AppState.h"

#include "api/APIClient.h"
#include "api/AccountClient.h"
#include "base/CurrentException.h"
#include "base/URLError.h"
#include "platform/PasskeyService.h"
#include "platform/SecretStore.h"
#include "records/APIError.h"
#include "session/PasskeyAuthController.h"
#include "session/SessionLog.h"

SignInFlow::SignInFlow(AppState &state)
    : m_state(state)
    , m_passkeys(std::make_shared<PasskeyAuthController>())
{}

SignInFlow::~SignInFlow()
{
    // Every suspended step ends at its next resume.
    m_alive.cancel();
}

std::optional<QString> SignInFlow::failureText(std::exception_ptr failure)
{
    // Each text is shown in the sign-in step: only a failure of no known kind is logged.
    try {
        std::rethrow_exception(failure);
    } catch (const APIError &e) {
        // Only a cancellation has no text of its own; it shows nothing.
        return e.errorDescription();
    } catch (const URLError &e) {
        if (e.code() == URLError::Code::cancelled)
            return std::nullopt;
        return e.localizedDescription();
    } catch (const PasskeyError &e) {
        if (e.isUserCancellation())
            return std::nullopt;
        return e.localizedDescription();
    } catch (const CancellationError &) {
        return std::nullopt;
    } catch (const SecretStoreError &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        qCDebug(lcSession) << "Sign-in failed:" << describeCurrentException();
        return QStringLiteral("Sign-in failed");
    }
}

void SignInFlow::endGuardedStep(std::exception_ptr failure)
{
    if (failure) {
        if (std::optional<QString> text = failureText(failure))
            m_state.setErrorMessage(std::move(text));
    }
    m_state.setIsAuthenticating(false);
}

QCoro::Task<> SignInFlow::runGuarded(bool needsPendingEmail, std::function<QCoro::Task<>(CancelToken)> body)
{
    if (m_state.isAuthenticating() || (needsPendingEmail && m_state.pendingEmail().isEmpty()))
        co_return;
    // Ends with the model too. A cancelled step has already freed the guard.
    const CancelToken step = m_alive;
    m_state.setIsAuthenticating(true);
    m_state.setErrorMessage(std::nullopt);

    std::exception_ptr failure;
    try {
        // Made first and then awaited: this compiler mishandles temporaries inside co_await.
        QCoro::Task<> running = body(step);
        co_await std::move(running);
    } catch (...) {
        // Not logged: its text is shown in the sign-in step.
        failure = std::current_exception();
    }
    if (step.isCancelled())
        co_return;
    endGuardedStep(failure);
}

QCoro::Task<> SignInFlow::login(QString email, bool skipPasskey)
{
    QCoro::Task<> step = runGuarded(false, [this, email, skipPasskey](CancelToken alive) -> QCoro::Task<> {
        const AccountClient::LoginResult answer = co_await m_state.api().account().login(email, skipPasskey, alive);
        if (alive.isCancelled())
            co_return;
        const EmailLoginResponse &response = answer.response;

        // The first case that applies decides; an absent flag counts as false.
        if (!response.success) {
            throw APIError::transport(response.error.value_or(QStringLiteral("Sign-in failed")));
        } else if (response.passkeyAvailable == true) {
            // A session this answer may carry is not used: the user chooses first.
            m_state.setPendingEmail(email);
            m_state.setLoginStep(AppState::LoginStep::passkeyAvailable);
        } else if (response.requires2fa == true) {
            m_state.setPendingEmail(email);
            if (response.enroll == true && response.emailFirst != true) {
                // Reports its own failure.
                co_await beginEnrollment();
                if (alive.isCancelled())
                    co_return;
            } else if (response.enroll == true) {
                m_state.setLoginStep(AppState::LoginStep::emailBootstrap);
            } else {
                m_state.setTotpMode(response.totp == true);
                m_state.setLoginStep(AppState::LoginStep::awaitingCode);
            }
        } else if (answer.token) {
            co_await m_state.completeSignIn(*answer.token);
        } else {
            throw APIError::transport(QStringLiteral("No session returned"));
        }
    });
    co_await std::move(step);
}

QCoro::Task<> SignInFlow::verifyCode(QString code)
{
    QCoro::Task<> step = runGuarded(true, [this, code](CancelToken alive) -> QCoro::Task<> {
        const QString token = co_await m_state.api().account().verifyTwoFactor(m_state.pendingEmail(), code, alive);
        if (alive.isCancelled())
            co_return;
        co_await m_state.completeSignIn(token);
    });
    co_await std::move(step);
}

QCoro::Task<> SignInFlow::verifyEnrollEmail(QString code)
{
    QCoro::Task<> step = runGuarded(true, [this, code](CancelToken alive) -> QCoro::Task<> {
        const AccountClient::EnrollEmailResult verified
            = co_await m_state.api().account().verifyEnrollEmail(m_state.pendingEmail(), code, alive);
        if (alive.isCancelled())
            co_return;
        if (!verified.verified) {
            // The address is confirmed but the account still needs an authenticator.
            co_await beginEnrollment();
        } else if (verified.token) {
            co_await m_state.completeSignIn(*verified.token);
        } else {
            throw APIError::transport(QStringLiteral("No session returned"));
        }
    });
    co_await std::move(step);
}

QCoro::Task<> SignInFlow::resendEnrollEmail()
{
    if (m_state.pendingEmail().isEmpty())
        co_return;
    const CancelToken alive = m_alive;
    m_state.setErrorMessage(std::nullopt);

    std::exception_ptr failure;
    try {
        co_await m_state.api().account().resendEnrollEmail(m_state.pendingEmail(), alive);
    } catch (...) {
        // Not logged: its text is shown in the sign-in step.
        failure = std::current_exception();
    }
    if (alive.isCancelled() || !failure)
        co_return;
    if (std::optional<QString> text = failureText(failure))
        m_state.setErrorMessage(std::move(text));
}

QCoro::Task<> SignInFlow::beginEnrollment()
{
    if (m_state.pendingEmail().isEmpty())
        co_return;
    const CancelToken alive = m_alive;
    m_state.setErrorMessage(std::nullopt);

    std::optional<AccountClient::EnrollBeginResult> begun;
    std::exception_ptr failure;
    try {
        begun = co_await m_state.api().account().beginEnroll(m_state.pendingEmail(), alive);
    } catch (...) {
        // Not logged: its text is shown in the sign-in step.
        failure = std::current_exception();
    }
    if (alive.isCancelled())
        co_return;
    if (begun) {
        m_state.setEnrollSecret(begun->secret);
        m_state.setEnrollOtpauthURI(begun->otpauthUri);
        m_state.setLoginStep(AppState::LoginStep::enrolling);
    } else if (std::optional<QString> text = failureText(failure)) {
        m_state.setErrorMessage(std::move(text));
    }
}

QCoro::Task<> SignInFlow::verifyEnrollment(QString code)
{
    QCoro::Task<> step = runGuarded(true, [this, code](CancelToken alive) -> QCoro::Task<> {
        const AccountClient::EnrollVerifyResult verified
            = co_await m_state.api().account().verifyEnroll(m_state.pendingEmail(), code, alive);
        if (alive.isCancelled())
            co_return;
        // Before the session is fetched, so that sign-in shows the codes first.
        m_state.setRecoveryCodes(verified.response.recovery.value_or(QStringList()));
        co_await m_state.completeSignIn(verified.token);
    });
    co_await std::move(step);
}

void SignInFlow::resetLogin()
{
    m_state.setLoginStep(AppState::LoginStep::credentials);
    m_state.setPendingEmail(QString());
    m_state.setTotpMode(false);
    m_state.setEnrollSecret(QString());
    m_state.setEnrollOtpauthURI(QString());
    m_state.setErrorMessage(std::nullopt);
}

void SignInFlow::cancel()
{
    // Cancelled first: a step that its aborted request resumes right here already
    // finds itself over and touches nothing.
    m_alive.cancel();
    m_alive = CancelToken();
    m_state.setIsAuthenticating(false);
}

void SignInFlow::dismissRecoveryCodes()
{
    m_state.setRecoveryCodes({});
    if (m_state.session() && m_state.session()->hasPasskey == true)
        m_state.setPostLoginModal(std::nullopt);
    else
        m_state.setPostLoginModal(AppState::PostLoginModal::passkey);
}
