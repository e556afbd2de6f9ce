/*
 * Ties a message box to the caller's optional failure through an AlertBinding. The failure is not
 * stored here but read through m_get whenever it is needed; only the identifier of the one on
 * screen is kept, in m_shown. sync() compares the two to tell a new failure from the one already
 * up, and content() turns the failure into title, text and buttons.
 */
#include "files/StackmereFailureAlert.h"

#include "base/Notices.h"

#include <QMessageBox>
#include <QWidget>

// A remedy without a callback behind it yields no button: a rate limit gives tryAgain only if the
// failure has a retry, and a missing file gives refresh only with hasRefresh. Signing in needs no
// callback, as content() posts a notice for it.
StackmereFailureAlert::ExtraButton StackmereFailureAlert::extraButton(const StackmereFailure &failure, bool hasRefresh)
{
    switch (recoveryFor(failure.error)) {
    case StackmereRecovery::signIn:
        return ExtraButton::signIn;
    case StackmereRecovery::retry:
        return failure.retry ? ExtraButton::tryAgain : ExtraButton::none;
    case StackmereRecovery::refresh:
        return hasRefresh ? ExtraButton::refresh : ExtraButton::none;
    case StackmereRecovery::none:
        break;
    }
    return ExtraButton::none;
}

QString StackmereFailureAlert::extraButtonText(ExtraButton button)
{
    switch (button) {
    case ExtraButton::signIn:
        return QStringLiteral("Sign In");
    case ExtraButton::tryAgain:
        return QStringLiteral("Try Again");
    case ExtraButton::refresh:
        return QStringLiteral("Refresh");
    case ExtraButton::none:
        break;
    }
    return {};
}

QString StackmereFailureAlert::title(const std::optional<StackmereFailure> &failure)
{
    return failure ? failure->title : QStringLiteral("Couldn't complete that");
}

QString StackmereFailureAlert::message(const StackmereFailure &failure)
{
    const std::optional<QString> text = failure.error.errorDescription();
    // An empty description counts as none, so the alert does not appear without text.
    return text && !text->isEmpty() ? *text : QStringLiteral("Try again in a moment.");
}

StackmereFailureAlert::StackmereFailureAlert(QWidget *host, Get failure, Clear clear, std::function<void()> onRefresh)
    : QObject(host)
    , m_get(std::move(failure))
    , m_clear(std::move(clear))
    , m_onRefresh(std::move(onRefresh))
{
    m_binding = new AlertBinding(
        host, [this] { return !m_replacing && m_get().has_value(); },
        [this] {
            // Forgotten before m_clear() runs, since the caller may call sync() from there and
            // should not meet the identifier of a dismissed alert.
            m_shown.reset();
            m_clear();
        },
        [this] { return content(); }, this);
}

StackmereFailureAlert::~StackmereFailureAlert() = default;

QMessageBox *StackmereFailureAlert::box() const
{
    return m_binding->box();
}

void StackmereFailureAlert::sync()
{
    const std::optional<StackmereFailure> failure = m_get();
    // With A on screen and B now held, the identifiers differ: m_replacing makes the condition
    // false for one sync, which takes A down, and the next sync shows B. For the same failure this
    // is skipped and its alert stays up.
    if (failure && m_shown && *m_shown != failure->id && m_binding->box()) {
        // Another failure while one is up: the old alert goes without clearing anything.
        m_replacing = true;
        m_binding->sync();
        m_replacing = false;
    }
    m_binding->sync();
    // Recorded only when a box is really up, so m_shown does not name a failure that is not
    // displayed.
    m_shown = m_binding->box() && failure ? std::optional<QUuid>(failure->id) : std::nullopt;
}

AlertBinding::Content StackmereFailureAlert::content() const
{
    AlertBinding::Content content;
    const std::optional<StackmereFailure> failure = m_get();
    content.title = title(failure);
    if (!failure)
        return content;
    content.text = message(*failure);
    const ExtraButton extra = extraButton(*failure, bool(m_onRefresh));
    switch (extra) {
    case ExtraButton::signIn:
        content.buttons.append(
            {extraButtonText(extra), QMessageBox::AcceptRole, [] { Notices::shared().postUnauthorized(); }});
        break;
    case ExtraButton::tryAgain:
        // The retry is copied out of the local failure, so the button does not depend on the
        // caller still holding it.
        content.buttons.append({extraButtonText(extra), QMessageBox::AcceptRole, failure->retry});
        break;
    case ExtraButton::refresh:
        content.buttons.append({extraButtonText(extra), QMessageBox::AcceptRole, m_onRefresh});
        break;
    case ExtraButton::none:
        break;
    }
    // Added last and whatever the error; it has no action of its own and only dismisses.
    content.buttons.append({QStringLiteral("OK"), QMessageBox::RejectRole, {}});
    return content;
}

StackmereFailureAlert *stackmereFailureAlert(QWidget *host, StackmereFailureAlert::Get failure,
                                             StackmereFailureAlert::Clear clear, std::function<void()> onRefresh)
{
    return new StackmereFailureAlert(host, std::move(failure), std::move(clear), std::move(onRefresh));
}
