#include "app/ContentView.h"

#include "mainwindow/MacRootView.h"
#include "signin/LoginView.h"
#include "ui/BusyIndicator.h"
#include "ui/ModalScrim.h"

#include <QVBoxLayout>

namespace {

QWidget *launchingScreen(QWidget *parent)
{
    auto *screen = new QWidget(parent);
    screen->setObjectName(QStringLiteral("launchingView"));
    // Nothing here takes the pointer. Were it the widget under the pointer, hiding it
    // would make the toolkit ask the display server where the pointer is, a round trip
    // that at launch waits for the server to take the window's first frame.
    screen->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *layout = new QVBoxLayout(screen);
    layout->addStretch(1);
    layout->addWidget(new BusyIndicator(32, QColor(), screen), 0, Qt::AlignCenter);
    layout->addStretch(1);
    return screen;
}

}  // namespace

ContentView::ContentView(AppState &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_shownPhase(app.phase())
{
    setObjectName(QStringLiteral("contentView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Sheets and the passkey chooser dim the window while they are open.
    new ModalScrim(this);
    connect(&m_app, &AppState::phaseChanged, this, [this] {
        if (m_app.phase() != m_shownPhase)
            showPhase(m_app.phase());
    });
    showPhase(m_shownPhase);
}

void ContentView::showPhase(AppState::Phase phase)
{
    m_shownPhase = phase;
    if (m_screen) {
        // Not deleted at once: the phase change may come from inside the old screen.
        QWidget *old = m_screen;
        layout()->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    QWidget *screen = nullptr;
    switch (phase) {
    case AppState::Phase::launching:
        screen = launchingScreen(this);
        break;
    case AppState::Phase::signedOut:
        screen = new LoginView(m_app, this);
        break;
    case AppState::Phase::signedIn:
        screen = new MacRootView(m_app, this);
        break;
    }
    layout()->addWidget(screen);
    m_screen = screen;
    screen->show();
}
