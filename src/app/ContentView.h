#pragma once

#include "session/AppState.h"

#include <QPointer>
#include <QWidget>

// The main window's content: a large progress indicator while the client starts,
// the landing view when signed out, and the signed-in window when signed in. Each
// change of phase builds its screen anew.
//
// While a modal dialog blocks the window, a ModalScrim ("modalScrim") dims it.
//
// Object names: "contentView"; the screens "launchingView", "loginView" and the
// signed-in window's "rootView".
class ContentView : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(AppState &app, QWidget *parent = nullptr);

    QWidget *currentScreen() const { return m_screen; }
    AppState::Phase shownPhase() const { return m_shownPhase; }

private:
    void showPhase(AppState::Phase phase);

    AppState &m_app;
    AppState::Phase m_shownPhase;
    QPointer<QWidget> m_screen;
};
