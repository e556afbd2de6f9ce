#pragma once

#include "signin/EmailLoginView.h"

#include <QPointer>
#include <QWidget>

class AppState;

class PrimaryButton;
class QLabel;
class QPushButton;
class WrappingLabel;

// What the main window shows while signed out: the logo and tagline, a one-click
// passkey sign-in and "Use email & password", which opens the e-mail sign-in
// sheet. Whenever the sheet closes the sign-in state starts over. When a launch could
// not reach the console, it says so and offers to try again with the kept sign-in.
//
// Object names: "loginView", "brandLogo", "unreachableNotice", "tryAgainButton",
// "loginError", "passkeySignInButton", "useEmailButton"; the sheet is an
// EmailLoginView ("emailLoginSheet").
class LoginView : public QWidget {
    Q_OBJECT
public:
    explicit LoginView(AppState &app, QWidget *parent = nullptr);
    ~LoginView() override;

    bool showEmail() const { return m_showEmail; }
    // Opening and closing the sheet; closing (for whatever reason) resets sign-in, and
    // closing by the user also cancels the step in flight.
    void setShowEmail(bool show);
    EmailLoginView *emailSheet() const { return m_sheet; }

    void signInWithPasskey();
    void useEmail();
    // Asks the console about the kept sign-in again.
    void tryAgain();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void render();
    void renderLogo();

    AppState &m_app;
    bool m_showEmail = false;
    QPointer<EmailLoginView> m_sheet;
    QLabel *m_logo;
    WrappingLabel *m_unreachable;
    QPushButton *m_tryAgain;
    WrappingLabel *m_error;
    PrimaryButton *m_passkey;
    QPushButton *m_useEmail;
};
