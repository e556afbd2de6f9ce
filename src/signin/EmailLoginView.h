#pragma once

#include "session/EmailLoginModel.h"

#include <QDialog>
#include <QImage>

class AppState;
class GlassPanel;
class PrimaryButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QrCodeView;
class WrappingLabel;

// The e-mail sign-in sheet: one page per sign-in step (e-mail, passkey offer,
// code, e-mail verification, authenticator enrolment), the error text under the
// page, a title per step and "Cancel". It opens with `open()` over the main window
// and closes itself when sign-in completes.
//
// Object names: "emailLoginSheet", "sheetTitle", "cancelButton", "errorLabel";
// pages "credentialsPage", "passkeyPage", "codePage", "verifyEmailPage",
// "enrollPage"; fields "emailField", "digitCodeField", "backupCodeField",
// "verifyEmailCodeField", "enrollCodeField"; buttons "continueButton",
// "passkeyButton", "useCodeInsteadButton", "verifyCodeButton", "backupToggle",
// "verifyEmailButton", "resendCodeButton" (with its note "resendNote"),
// "verifyEnrollmentButton", and
// "…DifferentAccount" per page ("passkey", "code", "verifyEmail", "enroll");
// texts "passkeyDetail", "codeHeadline", "codeDetail", "verifyEmailDetail",
// "manualKey"; the QR code "qrCode".
class EmailLoginView : public QDialog {
    Q_OBJECT
public:
    explicit EmailLoginView(AppState &app, QWidget *parent = nullptr);
    ~EmailLoginView() override;

    EmailLoginModel &model() { return m_model; }

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // Drops the second click of a double-click whose first click changed the page.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildCredentialsPage();
    QWidget *buildPasskeyPage();
    QWidget *buildCodePage();
    QWidget *buildVerifyEmailPage();
    QWidget *buildEnrollPage();
    QLineEdit *makeCodeField(const QString &objectName, const QString &accessibleName, bool backup, QWidget *parent,
                             QWidget **panel);
    QWidget *glassField(QLineEdit *field, QWidget *parent);

    void render();
    void syncField(QLineEdit *field, const QString &text);
    void fitToContent();
    // The page's first field (its main button on the passkey offer).
    QWidget *firstField() const;

    EmailLoginModel m_model;
    AppState::LoginStep m_shownStep;
    EmailLoginModel::CodeVariant m_shownVariant;
    QString m_shownUri;
    // Counts the changes of what the page shows, to tell a double-click that began
    // on an earlier page.
    int m_pageGeneration = 0;
    int m_pressGeneration = 0;
    bool m_swallowRelease = false;
    bool m_wasBusy = false;
    // The page changed and its first field has not had the keyboard yet.
    bool m_focusPending = false;

    QLabel *m_title = nullptr;
    QWidget *m_rule = nullptr;
    QPushButton *m_cancel = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    WrappingLabel *m_error = nullptr;

    QWidget *m_credentialsPage = nullptr;
    QLineEdit *m_emailField = nullptr;
    PrimaryButton *m_continue = nullptr;

    QWidget *m_passkeyPage = nullptr;
    WrappingLabel *m_passkeyDetail = nullptr;
    PrimaryButton *m_passkeyButton = nullptr;

    QWidget *m_codePage = nullptr;
    QLabel *m_codeIcon = nullptr;
    QLabel *m_codeHeadline = nullptr;
    WrappingLabel *m_codeDetail = nullptr;
    QWidget *m_digitPanel = nullptr;
    QLineEdit *m_digitField = nullptr;
    QWidget *m_backupPanel = nullptr;
    QLineEdit *m_backupField = nullptr;
    PrimaryButton *m_verifyCode = nullptr;
    QPushButton *m_backupToggle = nullptr;

    QWidget *m_verifyEmailPage = nullptr;
    WrappingLabel *m_verifyEmailDetail = nullptr;
    QLineEdit *m_verifyEmailField = nullptr;
    PrimaryButton *m_verifyEmail = nullptr;
    QLabel *m_resendNote = nullptr;

    QWidget *m_enrollPage = nullptr;
    QrCodeView *m_qr = nullptr;
    QLabel *m_manualKey = nullptr;
    QLineEdit *m_enrollField = nullptr;
    PrimaryButton *m_verifyEnrollment = nullptr;
};
