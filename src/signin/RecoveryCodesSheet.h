#pragma once

#include <QStringList>
#include <QWidget>

class AppState;
class QLabel;
class QVBoxLayout;

// The one-time recovery codes after an authenticator was set up: the codes in a
// box, "Copy codes" and "Done" (which leads on to the passkey offer when the
// account has none).
//
// Object names: "recoveryCodesSheet", "recoveryCodeBox", one "recoveryCode" label
// per code in order, "copyCodesButton" with its note "copiedNote", "recoveryDoneButton".
class RecoveryCodesSheet : public QWidget {
    Q_OBJECT
public:
    explicit RecoveryCodesSheet(AppState &app, QWidget *parent = nullptr);

    // The codes joined by line feeds on the clipboard, replacing what was there; a
    // short note under the button says that it was done.
    void copyCodes();
    QStringList shownCodes() const;

private:
    void renderCodes();

    AppState &m_app;
    QWidget *m_box;
    QVBoxLayout *m_codes;
    QLabel *m_copied;
};
