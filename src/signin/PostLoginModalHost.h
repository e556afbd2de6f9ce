#pragma once

#include "session/AppState.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

class QWidget;
class ViewClock;

// Shows the sheet that AppState::postLoginModal names over the window of `host`:
// the recovery codes or the passkey offer. The sheet follows the field: it opens
// when the field is set, changes its content when the field changes kind (without
// closing), and closes when the field becomes none. Closing it by other means
// (Escape, the window's close button) sets the field to none.
//
// The sheet is a window-modal dialog named "postLoginSheet" holding a
// RecoveryCodesSheet ("recoveryCodesSheet") or a PasskeyPromptSheet
// ("passkeyPromptSheet").
//
// A passkey set up from the offer is confirmed once the offer has closed: a short
// note at the top of the window ("passkeyConfirmation" in "passkeyConfirmationBanner")
// that goes by itself after a few seconds of `clock` (the system clock by default).
class PostLoginModalHost : public QObject {
    Q_OBJECT
public:
    PostLoginModalHost(AppState &app, QWidget *host, ViewClock *clock = nullptr);
    ~PostLoginModalHost() override;

    // The presented-state binding: true exactly while a sheet is wanted; writing
    // false clears the field when it is set, writing true does nothing.
    bool isPresented() const;
    void setPresented(bool presented);

    QDialog *sheet() const { return m_sheet; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sync();
    void showContent(AppState::PostLoginModal kind);
    void onAuthenticatingChanged();
    void confirmPasskey();

    AppState &m_app;
    QPointer<QWidget> m_host;
    QPointer<QDialog> m_sheet;
    std::optional<AppState::PostLoginModal> m_shownKind;
    ViewClock *m_clock;
    // A registration started from the offer is running.
    bool m_settingUp = false;
    QPointer<QWidget> m_confirmation;
};
