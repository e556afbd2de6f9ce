#pragma once

#include "base/TaskHandle.h"

#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AppState;
class PasskeyAuthController;

// The sign-in steps of the application model: the e-mail step, the code step, e-mail
// verification before authenticator enrolment, enrolment with its recovery codes,
// passkeys, going back, and closing the recovery codes. The fields the steps show
// are the model's; the steps' own cancellation and the passkey controller are kept
// here. AppState's sign-in methods hand over to it.
class SignInFlow {
public:
    explicit SignInFlow(AppState &state);
    ~SignInFlow();
    SignInFlow(const SignInFlow &) = delete;
    SignInFlow &operator=(const SignInFlow &) = delete;

    // Made by the passkey steps' controller; held here for the life of the model.
    PasskeyAuthController *passkeys() const { return m_passkeys.get(); }

    QCoro::Task<> login(QString email, bool skipPasskey);
    QCoro::Task<> verifyCode(QString code);
    QCoro::Task<> verifyEnrollEmail(QString code);
    QCoro::Task<> resendEnrollEmail();
    QCoro::Task<> beginEnrollment();
    QCoro::Task<> verifyEnrollment(QString code);
    void resetLogin();
    // Ends the sign-in requests in flight; see AppState::cancelSignIn.
    void cancel();
    void dismissRecoveryCodes();
    QCoro::Task<> signInWithPasskey();
    QCoro::Task<> registerPasskey();
    static std::optional<QString> failureText(std::exception_ptr failure);

private:
    // The end of a guarded step: its failure's text, then no longer busy.
    void endGuardedStep(std::exception_ptr failure);
    // The shared frame of the guarded sign-in steps: the re-entry guard, the busy
    // flag, the cleared message, and the failure text at the end.
    QCoro::Task<> runGuarded(bool needsPendingEmail, std::function<QCoro::Task<>(CancelToken)> body);

    AppState &m_state;
    std::shared_ptr<PasskeyAuthController> m_passkeys;
    // The sign-in requests in flight; cancelled and renewed by cancel(), and
    // cancelled when the model goes.
    CancelToken m_alive;
};
