#pragma once

#include <QWidget>

class AppState;
class PrimaryButton;
class QLabel;
class QPushButton;
class WrappingLabel;

// The offer to add a passkey after sign-in: "Set up passkey" registers one,
// "Later" closes the offer. A failed registration shows its text in red.
//
// Object names: "passkeyPromptSheet", "passkeyPromptError", "setUpPasskeyButton",
// "laterButton".
class PasskeyPromptSheet : public QWidget {
    Q_OBJECT
public:
    explicit PasskeyPromptSheet(AppState &app, QWidget *parent = nullptr);

    void setUpPasskey();
    void later();

signals:
    // "Set up passkey" started a registration.
    void setUpStarted();

private:
    void render();

    AppState &m_app;
    WrappingLabel *m_error;
    PrimaryButton *m_setUp;
    QPushButton *m_later;
};
