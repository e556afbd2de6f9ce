/*
 * Builds the passkey offer and ties its two buttons to AppState. Starting a registration and
 * declining the offer both act on AppState alone; the widget never closes itself but leaves that
 * to whoever watches the post-login field. Progress and errors return through two signals into
 * render(), which redraws from the current state.
 */
#include "signin/PasskeyPromptSheet.h"

#include "session/AppState.h"
#include "ui/WrappingLabel.h"
#include "ui/PrimaryButton.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using Theme::TextStyle;

PasskeyPromptSheet::PasskeyPromptSheet(AppState &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
{
    setObjectName(QStringLiteral("passkeyPromptSheet"));
    setFixedWidth(360);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);

    column->addWidget(Theme::makeSymbolLabel(QStringLiteral("person.badge.key.fill"), TextStyle::largeTitle, this), 0,
                      Qt::AlignHCenter);
    column->addWidget(Theme::makeLabel(QStringLiteral("Set up a passkey"), TextStyle::title3, this, true));
    QLabel *detail = Theme::makeLabel(
        QStringLiteral(
            "Sign in faster and more securely next time with a passkey kept in your desktop's secret store — "
            "no code needed."),
        TextStyle::callout, this);
    Theme::setTextColor(detail, Theme::secondaryText(palette()));
    column->addWidget(detail);

    m_error = new WrappingLabel(this);
    m_error->setFont(Theme::font(TextStyle::footnote));
    m_error->setMaximumLines(8);
    m_error->setObjectName(QStringLiteral("passkeyPromptError"));
    Theme::setTextColor(m_error, Theme::errorRed());
    column->addWidget(m_error);

    m_setUp = new PrimaryButton(QStringLiteral("Set up passkey"), QStringLiteral("Setting up…"), this);
    m_setUp->setObjectName(QStringLiteral("setUpPasskeyButton"));
    connect(m_setUp, &QPushButton::clicked, this, &PasskeyPromptSheet::setUpPasskey);
    column->addWidget(m_setUp);

    m_later = Theme::makeLinkButton(QStringLiteral("Later"), this, TextStyle::subheadline);
    m_later->setObjectName(QStringLiteral("laterButton"));
    connect(m_later, &QPushButton::clicked, this, &PasskeyPromptSheet::later);
    column->addWidget(m_later, 0, Qt::AlignHCenter);

    connect(&m_app, &AppState::isAuthenticatingChanged, this, &PasskeyPromptSheet::render);
    connect(&m_app, &AppState::errorMessageChanged, this, &PasskeyPromptSheet::render);
    // Shows a state that was already set before the offer was built, such as an earlier error
    // message.
    render();
}

void PasskeyPromptSheet::setUpPasskey()
{
    // Returns before the signal as well, so a repeated call neither starts a second registration
    // nor announces one.
    if (m_app.isAuthenticating())
        return;
    // Has to come before registerPasskey(): a coroutine runs straight away up to its first
    // suspension, so the change of isAuthenticating can be reported during that call.
    // PostLoginModalHost must have noted the start by then, or it would miss a registration that
    // ends at once.
    emit setUpStarted();
    // Runs on by itself; nothing cancels it, not even closing the sheet.
    QCoro::Task<> running = m_app.registerPasskey();
    Q_UNUSED(running);
}

void PasskeyPromptSheet::later()
{
    // Writes the field only when it is set, so pressing again after the offer was withdrawn
    // changes nothing.
    if (m_app.postLoginModal().has_value())
        m_app.setPostLoginModal(std::nullopt);
}

void PasskeyPromptSheet::render()
{
    const bool busy = m_app.isAuthenticating();
    m_setUp->setBusy(busy);
    m_setUp->setEnabled(!busy);
    // Declining is locked along with the main button until the registration has ended.
    m_later->setEnabled(!busy);
    const std::optional<QString> &error = m_app.errorMessage();
    m_error->setVisible(error.has_value());
    m_error->setPlainCaption(error.value_or(QString()));
}
