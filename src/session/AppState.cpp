/*
 * Wires the application model to its services, ends its pending work at destruction and holds the
 * setters of its observed fields. Most setters go through setIfChanged, so listeners hear only of
 * differences. The sign-in calls are handed to the SignInFlow created here, and an unauthorized
 * notice is turned into a queued session check.
 */
#include "session/AppState.h"

#include "activity/AgentActivityStream.h"
#include "activity/NotificationManager.h"
#include "api/APIClient.h"
#include "base/Notices.h"
#include "base/Observable.h"
#include "chat/ChatStore.h"
#include "storage/StackmereStore.h"

#include <QMetaObject>
#include <QPointer>

AppState::AppState(QObject *parent)
    : AppState(Dependencies{}, parent)
{}

// Only `now` is moved out of `dependencies` here, so the body may still read the other fields. The
// fallback keeps m_now callable: invoking an empty std::function would throw.
AppState::AppState(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_tokens(dependencies.secrets ? *dependencies.secrets : SessionTokenStore::defaultSecrets(),
               dependencies.tokenAccount)
    , m_now(dependencies.now ? std::move(dependencies.now) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
{
    // The model keeps plain pointers to these two and never deletes them, so a client or store
    // passed in must outlive it.
    APIClient *api = dependencies.api ? dependencies.api : &APIClient::shared();
    StackmereStore *stackmere = dependencies.stackmere ? dependencies.stackmere : &StackmereStore::shared();

    // Phase, tab and the empty session and sign-in fields start at their declared values.
    m_chatStore = std::make_unique<ChatStore>(stackmere, api);
    m_stackmere = stackmere;
    m_notifications = std::make_unique<NotificationManager>(api, dependencies.notificationCenter);
    m_api = api;
    // Follows m_api, so the flow can already reach the client through the model. agentStream()
    // must not be called before the next line has run: it would dereference null.
    m_signIn = std::make_unique<SignInFlow>(*this);
    m_agentStream = std::make_unique<AgentActivityStream>(m_notifications.get(), api);

    // Each notice starts its own check on a later turn of the event loop; a notice
    // that arrives after the model is gone does nothing.
    connect(&Notices::shared(), &Notices::kvtUnauthorized, this, [this] {
        // Queued, so the sender of the notice returns before any check begins. Of three notices in
        // a row, the first call sets m_handlingUnauthorized and waits for the console; the other
        // two return at that guard while it waits.
        QPointer<AppState> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (!self)
                    return;
                // A QCoro task starts at once and runs on after its handle is destroyed, so
                // dropping it here does not stop the check.
                QCoro::Task<> check = self->handleUnauthorized();
                Q_UNUSED(check);
            },
            Qt::QueuedConnection);
    });
}

AppState::~AppState()
{
    // First of all: every suspended operation of the model ends at its next resume.
    m_alive.cancel();
    // runPostSignInLoads and recheckSession test only a copy of this token, so cancelling m_alive
    // alone would let them resume into a destroyed model.
    m_sessionAlive.cancel();
    // The sign-in steps end with their controller.
    m_signIn.reset();
    // The feed holds the manager weakly; stop it before the manager goes.
    m_agentStream.reset();
    m_notifications.reset();
}

QDateTime AppState::now() const
{
    // handleForeground measures the time away with this clock: exactly 20'000 ms causes no resync,
    // 20'001 ms does.
    return m_now();
}

// Set after the session on the way in and last of all in signOut, so a listener to phaseChanged
// finds the other fields already settled.
void AppState::setPhase(Phase phase)
{
    setIfChanged(this, m_phase, phase, &AppState::phaseChanged);
}

void AppState::setSelectedTab(Tab tab)
{
    setIfChanged(this, m_selectedTab, tab, &AppState::selectedTabChanged);
}

// Stores the record only. Binding the file store and the notification account is startSession's
// work, so a session of another customer must go through there.
void AppState::setSession(std::optional<Session> session)
{
    setIfChanged(this, m_session, std::move(session), &AppState::sessionChanged);
}

void AppState::setAvailableFiles(QStringList files)
{
    setIfChanged(this, m_availableFiles, std::move(files), &AppState::availableFilesChanged);
}

void AppState::setRoles(QList<Role> roles)
{
    setIfChanged(this, m_roles, std::move(roles), &AppState::rolesChanged);
}

// Sections compare field by field, with roleIds in order: going from {a, b} to {b, a} counts as a
// change.
void AppState::setWorkforceSections(QList<WorkforceSection> sections)
{
    setIfChanged(this, m_workforceSections, std::move(sections), &AppState::workforceSectionsChanged);
}

void AppState::setIsAuthenticating(bool authenticating)
{
    setIfChanged(this, m_isAuthenticating, authenticating, &AppState::isAuthenticatingChanged);
}

void AppState::setIsLoadingRoles(bool loading)
{
    setIfChanged(this, m_isLoadingRoles, loading, &AppState::isLoadingRolesChanged);
}

// The same text set twice signals once; clear the message in between if a repeated failure must be
// announced again.
void AppState::setErrorMessage(std::optional<QString> message)
{
    setIfChanged(this, m_errorMessage, std::move(message), &AppState::errorMessageChanged);
}

void AppState::setConsoleUnreachable(bool unreachable)
{
    setIfChanged(this, m_consoleUnreachable, unreachable, &AppState::consoleUnreachableChanged);
}

// restoreSession passes whether any restore is still running. With two overlapping, the first to
// finish leaves a count of 1 and the value stays true; the second leaves 0 and it turns false.
void AppState::setIsRestoring(bool restoring)
{
    setIfChanged(this, m_isRestoring, restoring, &AppState::isRestoringChanged);
}

void AppState::setLoginStep(LoginStep step)
{
    setIfChanged(this, m_loginStep, step, &AppState::loginStepChanged);
}

void AppState::setPendingEmail(QString email)
{
    setIfChanged(this, m_pendingEmail, std::move(email), &AppState::pendingEmailChanged);
}

void AppState::setTotpMode(bool totp)
{
    setIfChanged(this, m_totpMode, totp, &AppState::totpModeChanged);
}

void AppState::setEnrollSecret(QString secret)
{
    setIfChanged(this, m_enrollSecret, std::move(secret), &AppState::enrollSecretChanged);
}

void AppState::setEnrollOtpauthURI(QString uri)
{
    setIfChanged(this, m_enrollOtpauthURI, std::move(uri), &AppState::enrollOtpauthURIChanged);
}

void AppState::setPostLoginModal(std::optional<PostLoginModal> modal)
{
    setIfChanged(this, m_postLoginModal, modal, &AppState::postLoginModalChanged);
}

// completeSignIn looks at this list once its loads are done, and a non-empty one puts the recovery
// modal ahead of the passkey offer. The codes must be in place by then.
void AppState::setRecoveryCodes(QStringList codes)
{
    setIfChanged(this, m_recoveryCodes, std::move(codes), &AppState::recoveryCodesChanged);
}

void AppState::setRolePrefs(RolePrefs prefs)
{
    setIfChanged(this, m_rolePrefs, std::move(prefs), &AppState::rolePrefsChanged);
}

void AppState::setRolePref(const QString &roleId, RolePref pref)
{
    // Replaces the whole entry, so a caller changing one field must start from the current
    // preference or lose the others.
    m_rolePrefs.insert(roleId, std::move(pref));
    emit rolePrefsChanged();
}

// ----- Sign-in flows and passkeys: the steps run in the model's SignInFlow.

QCoro::Task<> AppState::login(QString email, bool skipPasskey)
{
    return m_signIn->login(std::move(email), skipPasskey);
}

QCoro::Task<> AppState::verifyCode(QString code)
{
    return m_signIn->verifyCode(std::move(code));
}

QCoro::Task<> AppState::verifyEnrollEmail(QString code)
{
    return m_signIn->verifyEnrollEmail(std::move(code));
}

QCoro::Task<> AppState::resendEnrollEmail()
{
    return m_signIn->resendEnrollEmail();
}

QCoro::Task<> AppState::beginEnrollment()
{
    return m_signIn->beginEnrollment();
}

QCoro::Task<> AppState::verifyEnrollment(QString code)
{
    return m_signIn->verifyEnrollment(std::move(code));
}

void AppState::resetLogin()
{
    m_signIn->resetLogin();
}

void AppState::cancelSignIn()
{
    m_signIn->cancel();
}

void AppState::dismissRecoveryCodes()
{
    m_signIn->dismissRecoveryCodes();
}

QCoro::Task<> AppState::signInWithPasskey()
{
    return m_signIn->signInWithPasskey();
}

QCoro::Task<> AppState::registerPasskey()
{
    return m_signIn->registerPasskey();
}

// Uses no state of the model. The exception_ptr keeps the failure alive after the catch block that
// caught it has ended.
std::optional<QString> AppState::signInFailureText(std::exception_ptr failure)
{
    return SignInFlow::failureText(std::move(failure));
}
