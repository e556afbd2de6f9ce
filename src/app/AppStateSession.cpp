// The session lifecycle of the application model: restore at launch, the end of a
// sign-in, sign-out, the expired-session check, the silent re-check and the return
// to the foreground.
#include "app/AppState.h"

#include "activity/AgentActivityStream.h"
#include "activity/NotificationManager.h"
#include "api/APIClient.h"
#include "chat/ChatStore.h"
#include "storage/StackmereStore.h"
#include "storage/StackmereUploader.h"

#include <QPointer>

void AppState::startSession(const Session &session)
{
    setSession(session);
    // The customer is both the account that owns local data and the storage's customer.
    m_stackmere->bind(session.customerId, session.customerId);
    loadWorkforceSections();
}

void AppState::resetSignInFields()
{
    setLoginStep(LoginStep::credentials);
    setPendingEmail(QString());
    setTotpMode(false);
    setEnrollSecret(QString());
    setEnrollOtpauthURI(QString());
}

void AppState::resumeUploads()
{
    const std::optional<Role> role = selectedRole();
    if (!role)
        return;
    if (const std::optional<StackmereScope> scope = m_stackmere->scope(role->roleId))
        m_stackmere->uploader().restore(scope->accountId);
}

QCoro::Task<> AppState::runPostSignInLoads()
{
    const CancelToken alive = m_alive;
    co_await loadRoles();
    if (alive.isCancelled())
        co_return;

    resumeUploads();

    UserNotificationCenter &center = m_notifications->center();
    try {
        co_await center.requestAuthorization(UserNotificationCenter::AuthorizationOption::alert
                                             | UserNotificationCenter::AuthorizationOption::sound
                                             | UserNotificationCenter::AuthorizationOption::badge);
    } catch (...) {
        // Without permission the notices simply do not show.
    }
    if (alive.isCancelled())
        co_return;

    m_notifications->startPolling();
    m_agentStream->start();
}

QCoro::Task<> AppState::restoreSession()
{
    const CancelToken alive = m_alive;

    QPointer<AppState> self(this);
    m_chatStore->setOnTurnComplete([self](const Role &role) {
        if (self)
            self->handleTurnComplete(role);
    });

    const std::optional<QString> token = co_await m_tokens.loadSessionToken();
    if (alive.isCancelled())
        co_return;
    if (!token) {
        setPhase(Phase::signedOut);
        co_return;
    }

    m_api->setToken(*token);
    std::optional<Session> fetched;
    try {
        fetched = co_await m_api->fetchSession(alive);
    } catch (...) {
        // Any failure counts as no session; the stored token is forgotten.
    }
    if (alive.isCancelled())
        co_return;
    if (!fetched) {
        detach(m_tokens.deleteSessionToken());
        m_api->setToken(std::nullopt);
        setPhase(Phase::signedOut);
        co_return;
    }
    if (!fetched->authenticated) {
        signOut();
        co_return;
    }

    startSession(*fetched);
    setPhase(Phase::signedIn);
    co_await runPostSignInLoads();
}

QCoro::Task<> AppState::completeSignIn(QString token)
{
    const CancelToken alive = m_alive;

    // Issued now, so that it lands before any later delete; the sign-in does not
    // wait for the keyring.
    detach(m_tokens.saveSessionToken(token));
    m_api->setToken(token);

    // A failure goes to the sign-in step; the new token stays for the next launch.
    const Session fetched = co_await m_api->fetchSession(alive);
    if (alive.isCancelled())
        co_return;

    startSession(fetched);
    resetSignInFields();
    setPhase(Phase::signedIn);
    co_await runPostSignInLoads();
    if (alive.isCancelled())
        co_return;

    if (!m_recoveryCodes.isEmpty())
        setPostLoginModal(PostLoginModal::recovery);
    else if (m_session && m_session->hasPasskey == true)
        setPostLoginModal(std::nullopt);
    else
        setPostLoginModal(PostLoginModal::passkey);
}

void AppState::signOut()
{
    detach(m_tokens.deleteSessionToken());
    m_api->setToken(std::nullopt);

    setSession(std::nullopt);
    setRoles({});

    setPostLoginModal(std::nullopt);
    setRecoveryCodes({});

    resetSignInFields();

    m_notifications->stopPolling();
    m_agentStream->stop();

    m_stackmere->reset();

    setAvailableFiles({});
    m_pendingStageFile.reset();

    // Running turns of dropped chats are not cancelled here.
    m_chatStore->cache().clear();
    m_chatStore->setVersions({});
    m_chatStore->setSelectedRoleId(std::nullopt);

    setPhase(Phase::signedOut);
}

QCoro::Task<> AppState::handleUnauthorized()
{
    if (m_phase != Phase::signedIn)
        co_return;
    if (m_handlingUnauthorized)
        co_return;
    m_handlingUnauthorized = true;
    const CancelToken alive = m_alive;

    const SessionCheck check = co_await recheckSession(alive);
    if (alive.isCancelled())
        co_return;
    if (check == SessionCheck::ended)
        setErrorMessage(sessionExpiredMessage);
    m_handlingUnauthorized = false;
}

QCoro::Task<> AppState::refreshSession()
{
    if (!m_api->token())
        co_return;
    const CancelToken alive = m_alive;
    co_await recheckSession(alive);
}

QCoro::Task<AppState::SessionCheck> AppState::recheckSession(CancelToken alive)
{
    std::optional<Session> fetched;
    bool refused = false;
    try {
        fetched = co_await m_api->fetchSession(alive);
    } catch (const APIError &error) {
        refused = error.kind() == APIError::Kind::badStatus && error.status() == 401;
    } catch (...) {
        // Anything else (a server error, no connection) proves nothing: keep the session.
    }
    if (alive.isCancelled())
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

    if (m_backgroundedAt && m_backgroundedAt->msecsTo(now()) > resyncAfterAway.count())
        m_chatStore->resyncAll();
    m_backgroundedAt.reset();

    co_await refreshSession();
    if (alive.isCancelled())
        co_return;

    if (m_phase == Phase::signedIn) {
        if (m_selectedTab == Tab::files || m_selectedTab == Tab::chat) {
            const std::optional<Role> role = selectedRole();
            if (role) {
                if (const std::optional<StackmereScope> scope = m_stackmere->scope(role->roleId))
                    detach(m_stackmere->refresh(*scope, QStringLiteral("foreground")));
            }
        }
        resumeUploads();
    }

    // Also after the re-check has just signed out.
    NotificationManager *notifications = m_notifications.get();
    co_await notifications->poll();
}
