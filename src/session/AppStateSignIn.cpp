// The sign-in steps of the application model: the e-mail step, the code step, e-mail
// verification before authenticator enrolment, enrolment with its recovery codes,
// going back, and closing the recovery codes.
#include "session/AppState.h"

#include "api/APIClient.h"
#include "api/AccountClient.h"
#include "base/URLError.h"
#include "platform/PasskeyService.h"
#include "platform/SecretStore.h"
#include "records/APIError.h"

// Turns a caught failure into the text to show; nullopt means that nothing is shown, which is how
// cancellations end. Handlers are tried from top to bottom, so the specific types stay above
// std::exception, which would otherwise take those derived from it and skip their own texts. The
// pointer must not be null, since std::rethrow_exception needs an exception to throw.
std::optional<QString> AppState::signInFailureText(std::exception_ptr failure)
{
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
        return QStringLiteral("Sign-in failed");
    }
}

// A null failure leaves the error message as it is. That matters when beginEnrollment ran inside
// the step: it has already set its own message and throws nothing.
void AppState::endGuardedStep(std::exception_ptr failure)
{
    if (failure) {
        if (std::optional<QString> text = signInFailureText(failure))
            setErrorMessage(std::move(text));
    }
    setIsAuthenticating(false);
}

// Lets one guarded step run at a time. The body reports a failure by throwing; the text is then
// set in endGuardedStep. A call that comes while another step runs, or without a pending address
// where one is needed, returns silently. The body must stay a by-value parameter: it is a lambda
// coroutine whose captures live in the closure, and this frame keeps that closure alive until the
// awaited task ends.
QCoro::Task<> AppState::runGuarded(bool needsPendingEmail, std::function<QCoro::Task<>(CancelToken)> body)
{
    if (m_isAuthenticating || (needsPendingEmail && m_pendingEmail.isEmpty()))
        co_return;
    // Ends with the model too. A cancelled step has already freed the guard.
    const CancelToken step = m_signInAlive;
    // Set before the first suspension, so a second click handled while the request is under way
    // finds the guard taken.
    setIsAuthenticating(true);
    setErrorMessage(std::nullopt);

    std::exception_ptr failure;
    try {
        // Made first and then awaited: this compiler mishandles temporaries inside co_await.
        QCoro::Task<> running = body(step);
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // After cancelSignIn the flag may already belong to a newer step. Ending this one normally
    // would unlock that step's guard and could show an outdated error.
    if (step.isCancelled())
        co_return;
    endGuardedStep(failure);
}

// Needs no pending address, because this step is what stores it. With requires2fa and enroll true,
// enrolment begins at once if emailFirst is absent, while emailFirst true opens the emailBootstrap
// page. Without enroll the code page opens, in authenticator mode only if totp is true.
QCoro::Task<> AppState::login(QString email, bool skipPasskey)
{
    QCoro::Task<> step = runGuarded(false, [this, email, skipPasskey](CancelToken alive) -> QCoro::Task<> {
        const AccountClient::LoginResult answer = co_await m_api->account().login(email, skipPasskey, alive);
        if (alive.isCancelled())
            co_return;
        const EmailLoginResponse &response = answer.response;

        // The first case that applies decides; an absent flag counts as false.
        if (!response.success) {
            throw APIError::transport(response.error.value_or(QStringLiteral("Sign-in failed")));
        } else if (response.passkeyAvailable == true) {
            // A session this answer may carry is not used: the user chooses first.
            setPendingEmail(email);
            setLoginStep(LoginStep::passkeyAvailable);
        } else if (response.requires2fa == true) {
            // Must come before beginEnrollment, which does nothing while the pending address is
            // empty. The later code steps send this address too.
            setPendingEmail(email);
            if (response.enroll == true && response.emailFirst != true) {
                // Reports its own failure.
                co_await beginEnrollment();
                if (alive.isCancelled())
                    co_return;
            } else if (response.enroll == true) {
                setLoginStep(LoginStep::emailBootstrap);
            } else {
                setTotpMode(response.totp == true);
                setLoginStep(LoginStep::awaitingCode);
            }
        } else if (answer.token) {
            co_await completeSignIn(*answer.token);
        } else {
            throw APIError::transport(QStringLiteral("No session returned"));
        }
    });
    co_await std::move(step);
}

// Sends whichever code the page asked for, without saying which variant it is. If the request
// throws, the step and the pending address stay, so the user can try another code.
QCoro::Task<> AppState::verifyCode(QString code)
{
    QCoro::Task<> step = runGuarded(true, [this, code](CancelToken alive) -> QCoro::Task<> {
        const QString token = co_await m_api->account().verifyTwoFactor(m_pendingEmail, code, alive);
        // The answer may arrive after the user gave up this address; its token must not sign them
        // in then.
        if (alive.isCancelled())
            co_return;
        co_await completeSignIn(token);
    });
    co_await std::move(step);
}

QCoro::Task<> AppState::verifyEnrollEmail(QString code)
{
    QCoro::Task<> step = runGuarded(true, [this, code](CancelToken alive) -> QCoro::Task<> {
        const AccountClient::EnrollEmailResult verified = co_await m_api->account().verifyEnrollEmail(m_pendingEmail,
                                                                                                      code, alive);
        if (alive.isCancelled())
            co_return;
        if (!verified.verified) {
            // The address is confirmed but the account still needs an authenticator.
            co_await beginEnrollment();
        } else if (verified.token) {
            co_await completeSignIn(*verified.token);
        } else {
            throw APIError::transport(QStringLiteral("No session returned"));
        }
    });
    co_await std::move(step);
}

// Runs outside the guard, so isAuthenticating does not change. EmailLoginModel::resendAndTell
// checks for an error message once this returns, so a failure text has to be set before the end.
QCoro::Task<> AppState::resendEnrollEmail()
{
    if (m_pendingEmail.isEmpty())
        co_return;
    const CancelToken alive = m_signInAlive;
    setErrorMessage(std::nullopt);

    std::exception_ptr failure;
    try {
        co_await m_api->account().resendEnrollEmail(m_pendingEmail, alive);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.isCancelled() || !failure)
        co_return;
    if (std::optional<QString> text = signInFailureText(failure))
        setErrorMessage(std::move(text));
}

// Not guarded itself, because login and verifyEnrollEmail call it from inside their own steps:
// runGuarded would find the flag set and return at once. It catches its own failures, so callers
// continue normally and need only check for cancellation.
QCoro::Task<> AppState::beginEnrollment()
{
    if (m_pendingEmail.isEmpty())
        co_return;
    const CancelToken alive = m_signInAlive;
    setErrorMessage(std::nullopt);

    std::optional<AccountClient::EnrollBeginResult> begun;
    std::exception_ptr failure;
    try {
        begun = co_await m_api->account().beginEnroll(m_pendingEmail, alive);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.isCancelled())
        co_return;
    // An empty result means the request threw, so failure is set in the other branch and can be
    // rethrown. The secret and the URI are stored before the step changes, so the enrolment page
    // opens with both in place.
    if (begun) {
        setEnrollSecret(begun->secret);
        setEnrollOtpauthURI(begun->otpauthUri);
        setLoginStep(LoginStep::enrolling);
    } else if (std::optional<QString> text = signInFailureText(failure)) {
        setErrorMessage(std::move(text));
    }
}

QCoro::Task<> AppState::verifyEnrollment(QString code)
{
    QCoro::Task<> step = runGuarded(true, [this, code](CancelToken alive) -> QCoro::Task<> {
        const AccountClient::EnrollVerifyResult verified = co_await m_api->account().verifyEnroll(m_pendingEmail, code,
                                                                                                  alive);
        if (alive.isCancelled())
            co_return;
        // Before the session is fetched, so that sign-in shows the codes first.
        setRecoveryCodes(verified.response.recovery.value_or(QStringList()));
        co_await completeSignIn(verified.token);
    });
    co_await std::move(step);
}

// Clears the fields but neither stops a running step nor frees the guard. Callers that abandon an
// address run cancelSignIn first, or a late answer could move the page on again.
void AppState::resetLogin()
{
    setLoginStep(LoginStep::credentials);
    setPendingEmail(QString());
    setTotpMode(false);
    setEnrollSecret(QString());
    setEnrollOtpauthURI(QString());
    setErrorMessage(std::nullopt);
}

void AppState::cancelSignIn()
{
    // Cancelled first: a step that its aborted request resumes right here already
    // finds itself over and touches nothing.
    m_signInAlive.cancel();
    // Running steps hold copies of the old token and stay cancelled. Without a new one, each later
    // step would count as over from its start.
    m_signInAlive = CancelToken();
    setIsAuthenticating(false);
}

// Offers a passkey next unless the session states that there is one: an absent flag, or no
// session, also leads to the offer.
void AppState::dismissRecoveryCodes()
{
    setRecoveryCodes({});
    if (m_session && m_session->hasPasskey == true)
        setPostLoginModal(std::nullopt);
    else
        setPostLoginModal(PostLoginModal::passkey);
}
