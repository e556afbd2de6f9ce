#pragma once

#include "session/AppState.h"

#include <QObject>
#include <QPointer>
#include <QString>

// The rules of the e-mail sign-in sheet without its widgets: what the fields
// accept, when each page's button is enabled, which title and which code variant
// show, and what each control does. The sheet draws itself from this model and
// the sign-in fields of AppState.
class EmailLoginModel : public QObject {
    Q_OBJECT
public:
    enum class CodeVariant { backup, authenticator, email };

    explicit EmailLoginModel(AppState &app, QObject *parent = nullptr);

    AppState &app() const { return m_app; }

    const QString &email() const { return m_email; }
    void setEmail(QString email);
    const QString &code() const { return m_code; }
    // Runs the filter of the code field on screen and keeps its result; a change of
    // the kept code takes away the error shown under the page.
    void setCode(const QString &code);
    bool useBackupCode() const { return m_useBackupCode; }
    // "Resend code" was answered with a new code for the address on this page.
    bool codeResent() const { return m_codeResent; }

    // The code page asks for a backup code: an authenticator code is expected and
    // the user chose a backup code instead.
    bool isBackupMode() const;
    CodeVariant codeVariant() const;
    // The e-mail can be sent: not empty (taken as typed) and no operation running.
    bool canSubmitEmail() const;
    // Backup mode: at least 8 letters or numbers; otherwise at least 6 characters.
    bool isCodeComplete() const;
    bool canSubmitCode() const;
    // E-mail verification and enrolment: at least 6 characters, no operation running.
    bool canVerifySixDigits() const;
    bool canUsePasskey() const;

    static QString title(AppState::LoginStep step);
    QString title() const { return title(m_app.loginStep()); }

    // Only the numbers, at most six of them.
    static QString filterDigitCode(const QString &text);
    // Upper-cased; only letters, numbers and "-"; at most 16 characters.
    static QString filterBackupCode(const QString &text);

    // Controls. The sign-in operations run on by themselves until the sheet closes
    // or the user turns to a different account, which cancels them.
    void submitEmail();
    void usePasskey();
    void useCodeInstead();
    void submitCode();
    void verifyEmail();
    void resendCode();
    void verifyEnrollment();
    void toggleBackupCode();
    void useDifferentAccount();
    // The code page's variant: leaves backup mode first.
    void useDifferentAccountFromCodePage();
    void cancel();

signals:
    // Any field of the model or a sign-in field it draws from changed.
    void changed();
    // The sheet should close: "Cancel", or sign-in completed.
    void dismissRequested();

private:
    void onPhaseChanged();
    void onLoginStepChanged();
    void clearCode();
    static QCoro::Task<> resendAndTell(QPointer<EmailLoginModel> model);

    AppState &m_app;
    QString m_email;
    QString m_code;
    bool m_useBackupCode = false;
    bool m_codeResent = false;
};
