// The session lifecycle of the application model: restore at launch, the end of a
// sign-in, sign-out, the expired-session check, the silent re-check and the return
// to the foreground.
#include "session/AppState.h"

#include "activity/AgentActivityStream.h"
#include "activity/NotificationManager.h"
#include "api/APIClient.h"
#include "base/CurrentException.h"
#include "api/APITransport.h"
#include "api/AccountClient.h"
#include "base/QueuedPaints.h"
#include "chat/ChatStore.h"
#include "records/APIError.h"
#include "session/SessionLog.h"
#include "storage/StackmereStore.h"
#include "storage/StackmereUploader.h"

#include <QPointer>

namespace {

// Whether a failed session request says the stored session is no longer valid. Any
// other failure (transport, TLS, timeout, 408, 429, 5xx, an answer that is not a
// session) says nothing about it.
bool provesSessionGone(const APIError &error)
{
    return error.kind() == APIError::Kind::badStatus && (error.status() == 401 || error.status() == 403);
}

}  // namespace

void AppState::renewSessionToken()
{
    // Cancelled first: work of the session that ends may resume right here and must
    // already see it over.
    m_sessionAlive.cancel();
    m_sessionAlive = CancelToken();
}

void AppState::startSession(const Session &session)
{
    // The same customer still signed in (the window shown again): the session goes on,
    // and so does its work.
    const bool continues = m_phase == Phase::signedIn && m_session && m_session->customerId == session.customerId;
    if (!continues) {
        renewSessionToken();
        // Another account's data still in memory goes first, as at sign-out.
        const std::optional<QString> previous = m_session ? std::optional<QString>(m_session->customerId)
                                                          : m_stackmere->accountId();
        if (previous && *previous != session.customerId)
            dropAccountData();
    }
    setConsoleUnreachable(false);
    setSession(session);
    // The customer is both the account that owns local data and the storage's customer.
    m_stackmere->bind(session.customerId, session.customerId);
    m_notifications->setAccount(session.customerId);
    loadWorkforceSections();
}

void AppState::dropAccountData()
{
    setRoles({});

    m_notifications->stopPolling();
    m_notifications->setAccount(std::nullopt);
    m_agentStream->stop();

    m_stackmere->reset();

    setAvailableFiles({});
    m_pendingStageFile.reset();

    // Running turns of dropped chats are not cancelled here; they no longer report.
    m_chatStore->empty();
}

void AppState::signOut()
{
    detach(m_tokens.deleteSessionToken());
    m_api->transport().setToken(std::nullopt);

    // Everything the session started ends here; whatever answers later lands nowhere.
    renewSessionToken();

    setSession(std::nullopt);

    setPostLoginModal(std::nullopt);
    setRecoveryCodes({});

    resetSignInFields();

    dropAccountData();

    setConsoleUnreachable(false);
    setPhase(Phase::signedOut);
}

void AppState::resetSignInFields()
{
    setLoginStep(LoginStep::credentials);
    setPendingEmail(QString());
    setTotpMode(false);
    setEnrollSecret(QString());
    setEnrollOtpauthURI(QString());
}

std::optional<StackmereScope> AppState::selectedScope() const
{
    // Without a Tovrin this is the account-level scope, so that unfinished uploads
    // resume even when the workforce is empty or failed to load.
    const std::optional<Role> role = selectedRole();
    return m_stackmere->scope(role ? std::optional<QString>(role->roleId) : std::nullopt);
}

void AppState::resumeUploads()
{
    if (const std::optional<StackmereScope> scope = selectedScope())
        m_stackmere->uploader().restore(scope->accountId);
}

QCoro::Task<> AppState::runPostSignInLoads()
{
    // Each step runs only while the session it belongs to does.
    const CancelToken session = m_sessionAlive;
    co_await loadRoles();
    if (session.isCancelled())
        co_return;

    resumeUploads();

    // The window shows the Tovrins first: the notification centre's bus and the polls
    // follow its repaint.
    co_await AfterQueuedPaints();
    if (session.isCancelled())
        co_return;

    UserNotificationCenter &center = m_notifications->center();
    try {
        co_await center.requestAuthorization(UserNotificationCenter::AuthorizationOption::alert
                                             | UserNotificationCenter::AuthorizationOption::sound
                                             | UserNotificationCenter::AuthorizationOption::badge);
    } catch (...) {
        // Without permission the notices simply do not show.
        qCDebug(lcSession) << "Notifications not authorized:" << describeCurrentException();
    }
    if (session.isCancelled())
        co_return;

    m_notifications->startPolling();
    m_agentStream->start();
}

QCoro::Task<> AppState::restoreSession()
{
    // The session this restore began in. When it ends meanwhile (a sign-out, another
    // account's sign-in, the model going), what the restore learns belongs to no one.
    const CancelToken begun = m_sessionAlive;

    QPointer<AppState> self(this);
    m_chatStore->setOnTurnComplete([self](const Role &role) {
        if (self)
            self->handleTurnComplete(role);
    });

    std::optional<QString> token;
    bool unreadable = false;
    try {
        token = co_await m_tokens.loadSessionToken();
    } catch (...) {
        qCDebug(lcSession) << "Stored session token not read:" << describeCurrentException();
        unreadable = true;
    }
    if (begun.isCancelled())
        co_return;
    if (unreadable) {
        // Not knowing is not "no token": a running session stays as it is. Otherwise
        // the user is signed out (nothing of a session runs outside `signedIn`), and
        // the entry stays for a launch that finds the store answering again.
        if (m_phase != Phase::signedIn)
            setPhase(Phase::signedOut);
        co_return;
    }
    if (!token) {
        setConsoleUnreachable(false);
        if (m_phase == Phase::signedIn)
            signOut();
        else
            setPhase(Phase::signedOut);
        co_return;
    }

    m_api->transport().setToken(*token);
    const CancelToken alive = m_alive;
    std::optional<Session> fetched;
    bool refused = false;
    // Counted: a second restore (the window shown again) may overlap the first.
    ++m_restoresRunning;
    setIsRestoring(true);
    try {
        fetched = co_await m_api->account().fetchSession(begun);
    } catch (const APIError &error) {
        qCDebug(lcSession) << "Stored session not restored:" << error.what();
        refused = provesSessionGone(error);
    } catch (...) {
        qCDebug(lcSession) << "Stored session not restored:" << describeCurrentException();
    }
    if (alive.isCancelled())
        co_return;
    setIsRestoring(--m_restoresRunning > 0);
    if (begun.isCancelled())
        co_return;
    if (!fetched) {
        if (m_phase == Phase::signedIn) {
            // Only a refusal proves the session gone; anything else keeps it running.
            if (refused)
                signOut();
            co_return;
        }
        if (refused) {
            detach(m_tokens.deleteSessionToken());
            m_api->transport().setToken(std::nullopt);
            setConsoleUnreachable(false);
            setPhase(Phase::signedOut);
            co_return;
        }
        // Nothing was learnt about the session: an outage of the console must not sign
        // anyone out for good. The token stays stored; signed out until a restore gets
        // through.
        m_api->transport().setToken(std::nullopt);
        setConsoleUnreachable(true);
        setPhase(Phase::signedOut);
        co_return;
    }
    if (!fetched->authenticated) {
        signOut();
        co_return;
    }

    startSession(*fetched);
    // The loads after sign-in start first: the console answers the Tovrins while the
    // signed-in window is being built. Their answers land on the event loop, after
    // the window is up.
    QCoro::Task<> loads = runPostSignInLoads();
    setPhase(Phase::signedIn);
    co_await std::move(loads);
}

QCoro::Task<> AppState::completeSignIn(QString token)
{
    // A sign-in that answers after the session it began in has ended (another one
    // took its place) establishes nothing.
    const CancelToken begun = m_sessionAlive;

    // Issued now, so that it lands before any later delete; the sign-in does not
    // wait for the keyring.
    detach(m_tokens.saveSessionToken(token));
    m_api->transport().setToken(token);

    // A failure goes to the sign-in step; the new token stays for the next launch.
    const Session fetched = co_await m_api->account().fetchSession(begun);
    if (begun.isCancelled())
        co_return;

    startSession(fetched);
    const CancelToken session = m_sessionAlive;
    resetSignInFields();
    setPhase(Phase::signedIn);
    co_await runPostSignInLoads();
    if (session.isCancelled())
        co_return;

    if (!m_recoveryCodes.isEmpty())
        setPostLoginModal(PostLoginModal::recovery);
    else if (m_session && m_session->hasPasskey == true)
        setPostLoginModal(std::nullopt);
    else
        setPostLoginModal(PostLoginModal::passkey);
}

QCoro::Task<> AppState::handleUnauthorized()
{
    if (m_phase != Phase::signedIn)
        co_return;
    if (m_handlingUnauthorized)
        co_return;
    m_handlingUnauthorized = true;
    const CancelToken alive = m_alive;

    const SessionCheck check = co_await recheckSession();
    if (alive.isCancelled())
        co_return;
    if (check == SessionCheck::ended)
        setErrorMessage(sessionExpiredMessage);
    m_handlingUnauthorized = false;
}

QCoro::Task<> AppState::refreshSession()
{
    if (!m_api->transport().token())
        co_return;
    co_await recheckSession();
}

QCoro::Task<AppState::SessionCheck> AppState::recheckSession()
{
    // An answer about a session that has ended meanwhile says nothing about the
    // current one (or about none).
    const CancelToken session = m_sessionAlive;
    std::optional<Session> fetched;
    bool refused = false;
    try {
        fetched = co_await m_api->account().fetchSession(session);
    } catch (const APIError &error) {
        qCDebug(lcSession) << "Session re-check failed:" << error.what();
        refused = error.kind() == APIError::Kind::badStatus && error.status() == 401;
    } catch (...) {
        // Anything else (a server error, no connection) proves nothing: keep the session.
        qCDebug(lcSession) << "Session re-check failed:" << describeCurrentException();
    }

    if (session.isCancelled())
        co_return SessionCheck::unknown;

    if (fetched && fetched->authenticated) {
        setSession(*fetched);
        co_return SessionCheck::signedIn;
    }
    if (fetched || refused) {
        signOut();
        co_return SessionCheck::ended;
    }
    co_return SessionCheck::unknown;
}

QCoro::Task<> AppState::handleForeground()
{
    if (m_phase != Phase::signedIn)
        co_return;
    const CancelToken alive = m_alive;
    const CancelToken session = m_sessionAlive;

    if (m_backgroundedAt && m_backgroundedAt->msecsTo(now()) > resyncAfterAway.count())
        m_chatStore->resyncAll();
    m_backgroundedAt.reset();

    co_await refreshSession();
    if (alive.isCancelled())
        co_return;

    // Only while the session it began in goes on (the re-check may have ended it).
    if (!session.isCancelled()) {
        if (m_selectedTab == Tab::files || m_selectedTab == Tab::chat) {
            if (const std::optional<StackmereScope> scope = selectedScope())
                detach(m_stackmere->refresh(*scope, QStringLiteral("foreground")));
        }
        resumeUploads();
    }

    // Also after the re-check has just signed out; a poll without a session asks
    // nothing and changes nothing.
    NotificationManager *notifications = m_notifications.get();
    co_await notifications->poll();
}
