#pragma once

#include "session/SessionTokenStore.h"
#include "session/SignInFlow.h"
#include "base/TaskHandle.h"
#include "records/Role.h"
#include "records/RolePref.h"
#include "records/Session.h"
#include "records/StackmereFile.h"
#include "records/StackmereScope.h"
#include "records/WorkforceSection.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AgentActivityStream;
class APIClient;
class ChatStore;
class NotificationManager;
class SecretStore;
class StackmereStore;
class UserNotificationCenter;

// The one application model: where the application stands, the signed-in session,
// the workforce with the user's private preferences and sidebar sections, the fields
// of the sign-in steps, and the long-lived services it owns or shares. The sign-in
// steps themselves run in its SignInFlow.
//
// Observed fields are Qt properties whose setters store every value but signal only
// a real change; changing a collection in place always signals.
class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase WRITE setPhase NOTIFY phaseChanged)
    Q_PROPERTY(Tab selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(std::optional<Session> session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(QStringList availableFiles READ availableFiles WRITE setAvailableFiles NOTIFY availableFilesChanged)
    Q_PROPERTY(QList<Role> roles READ roles WRITE setRoles NOTIFY rolesChanged)
    Q_PROPERTY(QList<WorkforceSection> workforceSections READ workforceSections WRITE setWorkforceSections NOTIFY
                   workforceSectionsChanged)
    Q_PROPERTY(bool isAuthenticating READ isAuthenticating WRITE setIsAuthenticating NOTIFY isAuthenticatingChanged)
    Q_PROPERTY(bool isLoadingRoles READ isLoadingRoles WRITE setIsLoadingRoles NOTIFY isLoadingRolesChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(LoginStep loginStep READ loginStep WRITE setLoginStep NOTIFY loginStepChanged)
    Q_PROPERTY(QString pendingEmail READ pendingEmail WRITE setPendingEmail NOTIFY pendingEmailChanged)
    Q_PROPERTY(bool totpMode READ totpMode WRITE setTotpMode NOTIFY totpModeChanged)
    Q_PROPERTY(QString enrollSecret READ enrollSecret WRITE setEnrollSecret NOTIFY enrollSecretChanged)
    Q_PROPERTY(QString enrollOtpauthURI READ enrollOtpauthURI WRITE setEnrollOtpauthURI NOTIFY enrollOtpauthURIChanged)
    Q_PROPERTY(std::optional<PostLoginModal> postLoginModal READ postLoginModal WRITE setPostLoginModal NOTIFY
                   postLoginModalChanged)
    Q_PROPERTY(QStringList recoveryCodes READ recoveryCodes WRITE setRecoveryCodes NOTIFY recoveryCodesChanged)
    Q_PROPERTY(RolePrefs rolePrefs READ rolePrefs WRITE setRolePrefs NOTIFY rolePrefsChanged)
    Q_PROPERTY(
        bool consoleUnreachable READ consoleUnreachable WRITE setConsoleUnreachable NOTIFY consoleUnreachableChanged)
    Q_PROPERTY(bool isRestoring READ isRestoring WRITE setIsRestoring NOTIFY isRestoringChanged)

public:
    enum class Phase { launching, signedOut, signedIn };
    Q_ENUM(Phase)
    enum class Tab { chat, history, files, you };
    Q_ENUM(Tab)
    enum class LoginStep { credentials, passkeyAvailable, awaitingCode, emailBootstrap, enrolling };
    Q_ENUM(LoginStep)
    enum class PostLoginModal { recovery, passkey };
    Q_ENUM(PostLoginModal)

    using RolePrefs = QMap<QString, RolePref>;
    using Clock = std::function<QDateTime()>;

    // The services the model talks to. Each one left empty is the process-wide one:
    // the console client, the desktop's secret store, the file store, the desktop's
    // notification center and the wall clock. `tokenAccount` is the secret-store
    // account of the session token: the built-in console's, or that of a console that
    // overrides it (SessionTokenStore::accountFor).
    struct Dependencies {
        APIClient *api = nullptr;
        SecretStore *secrets = nullptr;
        StackmereStore *stackmere = nullptr;
        UserNotificationCenter *notificationCenter = nullptr;
        Clock now;
        QString tokenAccount = SessionTokenStore::builtInAccount;
    };

    // The message shown when an expired session ends the sign-in.
    static inline const QString sessionExpiredMessage = QStringLiteral("Your session expired. Please sign in again.");
    // What the landing view says when a launch could not learn whether the stored
    // session is still valid (the console unreachable or answering with a fault).
    static inline const QString consoleUnreachableMessage = QStringLiteral(
        "Couldn’t reach the Kestrova console, so you’re not signed in yet. "
        "Your sign-in is kept: try again when the connection is back.");
    // Away longer than this (strictly), the cached chats catch up with the server.
    static constexpr std::chrono::milliseconds resyncAfterAway{20'000};
    static inline const QString sectionsKeyPrefix = QStringLiteral("kvt_workforce_sections_");

    explicit AppState(QObject *parent = nullptr);
    explicit AppState(Dependencies dependencies, QObject *parent = nullptr);
    ~AppState() override;

    // ----- Observed fields -----
    Phase phase() const { return m_phase; }
    void setPhase(Phase phase);
    Tab selectedTab() const { return m_selectedTab; }
    void setSelectedTab(Tab tab);
    const std::optional<Session> &session() const { return m_session; }
    void setSession(std::optional<Session> session);
    const QStringList &availableFiles() const { return m_availableFiles; }
    void setAvailableFiles(QStringList files);
    const QList<Role> &roles() const { return m_roles; }
    void setRoles(QList<Role> roles);
    const QList<WorkforceSection> &workforceSections() const { return m_workforceSections; }
    void setWorkforceSections(QList<WorkforceSection> sections);
    bool isAuthenticating() const { return m_isAuthenticating; }
    void setIsAuthenticating(bool authenticating);
    bool isLoadingRoles() const { return m_isLoadingRoles; }
    void setIsLoadingRoles(bool loading);
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    void setErrorMessage(std::optional<QString> message);
    LoginStep loginStep() const { return m_loginStep; }
    void setLoginStep(LoginStep step);
    const QString &pendingEmail() const { return m_pendingEmail; }
    void setPendingEmail(QString email);
    bool totpMode() const { return m_totpMode; }
    void setTotpMode(bool totp);
    const QString &enrollSecret() const { return m_enrollSecret; }
    void setEnrollSecret(QString secret);
    const QString &enrollOtpauthURI() const { return m_enrollOtpauthURI; }
    void setEnrollOtpauthURI(QString uri);
    const std::optional<PostLoginModal> &postLoginModal() const { return m_postLoginModal; }
    void setPostLoginModal(std::optional<PostLoginModal> modal);
    const QStringList &recoveryCodes() const { return m_recoveryCodes; }
    void setRecoveryCodes(QStringList codes);
    const RolePrefs &rolePrefs() const { return m_rolePrefs; }
    void setRolePrefs(RolePrefs prefs);
    // The last restore got no answer that decides the stored session (no connection,
    // a timeout, a server fault, something other than a session record): the token
    // is kept and the user is signed out until a restore gets through.
    bool consoleUnreachable() const { return m_consoleUnreachable; }
    void setConsoleUnreachable(bool unreachable);
    // A restore is waiting for the console's answer about the stored session.
    bool isRestoring() const { return m_isRestoring; }
    void setIsRestoring(bool restoring);
    // Sets one Tovrin's entry in place: always announced.
    void setRolePref(const QString &roleId, RolePref pref);

    // ----- Plain fields -----
    const std::optional<StackmereFile> &pendingStageFile() const { return m_pendingStageFile; }
    void setPendingStageFile(std::optional<StackmereFile> file) { m_pendingStageFile = std::move(file); }
    const std::optional<QDateTime> &backgroundedAt() const { return m_backgroundedAt; }
    void setBackgroundedAt(std::optional<QDateTime> at) { m_backgroundedAt = std::move(at); }
    bool handlingUnauthorized() const { return m_handlingUnauthorized; }

    // ----- Services, set once at creation -----
    ChatStore &chatStore() const { return *m_chatStore; }
    StackmereStore &stackmere() const { return *m_stackmere; }
    NotificationManager &notifications() const { return *m_notifications; }
    AgentActivityStream &agentStream() const { return *m_agentStream; }
    APIClient &api() const { return *m_api; }
    PasskeyAuthController *passkeys() const { return m_signIn->passkeys(); }
    SessionTokenStore &tokens() { return m_tokens; }
    // The running session's work: cancelled when the session ends or a session of
    // another account starts, and when the model goes.
    CancelToken sessionToken() const { return m_sessionAlive; }

    // ----- Session lifecycle -----
    // Everything a session starts (its loads, the workforce, preference uploads, the
    // foreground refresh, the passkey hand-over) ends with it: sign-out and the start
    // of a session of another account cancel it, and whatever answers afterwards
    // writes nothing.
    //
    // Turns a stored token into a signed-in session, or decides the user is signed out.
    // Only an answer that says the session is gone (401, 403, not authenticated) or no
    // stored token signs out fully and forgets the token. A failure that proves nothing
    // (no connection, a timeout, 408, 429, a server error, an answer that is not a
    // session, a secret store that cannot be read) keeps a running session as it is;
    // at launch it keeps the stored token and lands signed out with
    // `consoleUnreachable` set, so that trying again (another restore) or the next
    // launch signs in without the user.
    QCoro::Task<> restoreSession();
    // The common end of every successful sign-in. Throws the session request's failure.
    QCoro::Task<> completeSignIn(QString token);
    // Forgets the session and everything that belongs to the account.
    void signOut();
    // The answer to "kvtUnauthorized": signs out with a message when the session is gone.
    QCoro::Task<> handleUnauthorized();
    // A silent re-check of the session.
    QCoro::Task<> refreshSession();
    // The application became active again.
    QCoro::Task<> handleForeground();

    // ----- Workforce, sections and preferences -----
    QCoro::Task<> loadRoles();
    QString workforceSectionsKey() const;
    void loadWorkforceSections();
    void saveWorkforceSections();
    WorkforceSection createSection(const QString &name);
    void renameSection(const QString &id, const QString &name);
    void deleteSection(const QString &id);
    void moveRole(const QString &roleId, const std::optional<QString> &targetSectionId);
    QStringList ungroupedRoles(const QList<Role> &roles) const;
    QString displayName(const Role &role) const;
    bool isStarred(const Role &role) const;
    // Changes the preference at once, then sends exactly the given values to the server.
    void updateRolePref(const QString &roleId, const std::optional<QString> &nickname,
                        const std::optional<bool> &starred, const std::optional<QString> &icon);
    QString profileName() const;
    std::optional<Role> selectedRole() const;
    void stageInChat(const StackmereFile &file);
    QCoro::Task<> refreshAvailableFiles();
    void handleTurnComplete(const Role &role);

    // ----- Sign-in flows and passkeys -----
    // None of these throws: a failure becomes `errorMessage`. `isAuthenticating` guards
    // the steps that sign in (a second one while one runs does nothing and sends nothing).
    // The e-mail step; `skipPasskey` asks for a code even when a passkey could be used.
    QCoro::Task<> login(QString email, bool skipPasskey = false);
    // The e-mailed or authenticator code, or a one-time backup code.
    QCoro::Task<> verifyCode(QString code);
    // The e-mailed code that verifies the address before authenticator enrolment.
    QCoro::Task<> verifyEnrollEmail(QString code);
    // Asks for that code again. Not guarded.
    QCoro::Task<> resendEnrollEmail();
    // Starts authenticator enrolment: its secret and otpauth URI. Not guarded.
    QCoro::Task<> beginEnrollment();
    // The authenticator's first code; signs in and keeps the recovery codes.
    QCoro::Task<> verifyEnrollment(QString code);
    // Back to the e-mail step. Cancels nothing.
    void resetLogin();
    // Ends the sign-in requests in flight (the sheet was closed, or the user went back
    // to another account): each is cancelled, its late answer changes nothing, and the
    // busy guard is free at once. A sign-in the service has already granted (its
    // session being fetched) still completes.
    void cancelSignIn();
    // Closes the recovery codes; the passkey offer follows unless the account has one.
    void dismissRecoveryCodes();
    // Signs in with a passkey of the relying party; the user's cancellation shows nothing.
    QCoro::Task<> signInWithPasskey();
    // Adds a passkey to the signed-in account and closes the passkey offer.
    QCoro::Task<> registerPasskey();
    // The text a failed sign-in step shows: the error's own description, else its
    // localized description; none for a cancellation, which shows nothing.
    static std::optional<QString> signInFailureText(std::exception_ptr failure);

private:
    // Fetches the session again: a live one replaces the stored one; an unauthenticated
    // answer or a 401 signs out; anything else changes nothing.
    enum class SessionCheck { signedIn, ended, unknown };
    QCoro::Task<SessionCheck> recheckSession();

signals:
    void phaseChanged();
    void selectedTabChanged();
    void sessionChanged();
    void availableFilesChanged();
    void rolesChanged();
    void workforceSectionsChanged();
    void isAuthenticatingChanged();
    void isLoadingRolesChanged();
    void errorMessageChanged();
    void loginStepChanged();
    void pendingEmailChanged();
    void totpModeChanged();
    void enrollSecretChanged();
    void enrollOtpauthURIChanged();
    void postLoginModalChanged();
    void recoveryCodesChanged();
    void rolePrefsChanged();
    void consoleUnreachableChanged();
    void isRestoringChanged();

private:
    QCoro::Task<> runPostSignInLoads();
    void resumeUploads();
    // The file scope of the selected Tovrin, or the account's own without one.
    std::optional<StackmereScope> selectedScope() const;
    // Stores the session, binds the file store and loads the sections. Unless the same
    // customer's session simply goes on, the previous session's work is cancelled and
    // another account's data still in memory is dropped first.
    void startSession(const Session &session);
    // Drops what belongs to the account: Tovrin list, notification poll and feed, file
    // store binding with its local copies and uploads, file lists and chat models.
    void dropAccountData();
    void renewSessionToken();
    void resetSignInFields();
    QDateTime now() const;

    // Fields in declared order.
    Phase m_phase = Phase::launching;
    Tab m_selectedTab = Tab::chat;
    std::unique_ptr<ChatStore> m_chatStore;
    StackmereStore *m_stackmere = nullptr;
    std::optional<Session> m_session;
    QStringList m_availableFiles;
    std::optional<StackmereFile> m_pendingStageFile;
    QList<Role> m_roles;
    QList<WorkforceSection> m_workforceSections;
    bool m_isAuthenticating = false;
    bool m_isLoadingRoles = false;
    std::optional<QString> m_errorMessage;
    LoginStep m_loginStep = LoginStep::credentials;
    QString m_pendingEmail;
    bool m_totpMode = false;
    QString m_enrollSecret;
    QString m_enrollOtpauthURI;
    std::optional<PostLoginModal> m_postLoginModal;
    QStringList m_recoveryCodes;
    std::unique_ptr<NotificationManager> m_notifications;
    std::unique_ptr<AgentActivityStream> m_agentStream;
    APIClient *m_api = nullptr;
    std::unique_ptr<SignInFlow> m_signIn;
    std::optional<QDateTime> m_backgroundedAt;
    bool m_handlingUnauthorized = false;
    RolePrefs m_rolePrefs;
    bool m_consoleUnreachable = false;
    bool m_isRestoring = false;
    int m_restoresRunning = 0;

    // How the pieces above were provided.
    SessionTokenStore m_tokens;
    Clock m_now;
    // Cancelled when the model goes: a suspended operation never comes back into it.
    CancelToken m_alive;
    // The running session's work; cancelled and renewed when the session ends or a
    // session of another account starts, and cancelled when the model goes.
    CancelToken m_sessionAlive;
};
