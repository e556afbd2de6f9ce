#pragma once

#include "base/TaskHandle.h"
#include "records/SMSharing.h"
#include "records/StackmereError.h"
#include "records/StackmereFile.h"
#include "records/StackmereScope.h"
#include "files/StackmereFailure.h"

#include "api/APIClient.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// The rules of the sharing sheet, without pixels: who has access to one private
// file, who can still be added, and every change sent with the revision of the
// grant it replaces, so that a change made elsewhere meanwhile shows as a conflict
// instead of being overwritten. At most one change runs at a time.
//
// The sheet holds the model through a shared pointer, and so does every change a
// button starts: a change goes on (and reports through `onChanged`) after the sheet
// is closed.
class StackmereSharingSheetModel : public QObject, public std::enable_shared_from_this<StackmereSharingSheetModel> {
    Q_OBJECT
public:
    enum class ErrorAction { none, signIn, tryAgain };

    static inline const QString viewer = QStringLiteral("viewer");
    static inline const QString editor = QStringLiteral("editor");
    static inline const QString revoked = QStringLiteral("revoked");

    // "View", "Edit", "Revoked"; any other text with each word capitalised.
    static QString permissionLabel(const QString &permission);
    // Name, else e-mail, else "Teammate".
    static QString grantLabel(const SMGrant &grant);
    static QString teammateLabel(const SMTeammate &teammate);
    static bool isRevoked(const SMGrant &grant) { return grant.permission == revoked; }
    // Present and false; an absent flag counts as available.
    static bool isUnavailable(const SMGrant &grant) { return grant.available == false; }
    static ErrorAction errorActions(const StackmereError &error);
    // The revocation's confirmation text for a grant.
    static QString revokeMessage(const SMGrant &grant);

    // `api` defaults to the process-wide client.
    static std::shared_ptr<StackmereSharingSheetModel> make(StackmereFile file, StackmereScope scope,
                                                            std::function<void()> onChanged, APIClient *api = nullptr);
    ~StackmereSharingSheetModel() override;

    const StackmereFile &file() const { return m_file; }
    const StackmereScope &scope() const { return m_scope; }

    // ----- state
    const std::optional<SMSharing> &sharing() const { return m_sharing; }
    bool loading() const { return m_loading; }
    const std::optional<StackmereError> &loadError() const { return m_loadError; }
    bool conflictBanner() const { return m_conflictBanner; }
    const std::optional<QString> &busyUserId() const { return m_busyUserId; }
    const std::optional<StackmereFailure> &failure() const { return m_failure; }
    void setFailure(std::optional<StackmereFailure> failure);
    const std::optional<SMGrant> &confirmRevoke() const { return m_confirmRevoke; }
    void setConfirmRevoke(std::optional<SMGrant> grant);
    const QString &recipientId() const { return m_recipientId; }
    void setRecipientId(QString userId);
    const QString &newPermission() const { return m_newPermission; }
    void setNewPermission(QString permission);

    // ----- derived
    // Teammates, in the server's order, without an active (neither revoked nor
    // unavailable) grant; none before the first load.
    QList<SMTeammate> eligibleTeammates() const;
    // The line of the add section when nobody can be added.
    QString noEligibleText() const;
    // The file row's name and where the file comes from.
    QString fileName() const;
    bool shareEnabled() const { return !m_recipientId.isEmpty() && !m_busyUserId; }

    // ----- operations
    // Loads the sharing state; a failure keeps what was loaded before, a cancelled
    // load shows nothing. Loads are not coalesced.
    QCoro::Task<> load(CancelToken token = {});
    // Sends one change; dropped while another runs or without a user.
    QCoro::Task<> updateGrant(QString userId, QString permission);
    // The same, started from a button: runs on by itself, holding the model.
    void startLoad();
    void startUpdate(const QString &userId, const QString &permission);

signals:
    // Any field above changed.
    void changed();
    void failureChanged();
    void confirmRevokeChanged();

private:
    StackmereSharingSheetModel(StackmereFile file, StackmereScope scope, std::function<void()> onChanged,
                               APIClient *api);
    QString labelFor(const QString &userId) const;
    void setLoading(bool loading);
    void setBusyUserId(std::optional<QString> userId);
    void setConflictBanner(bool on);

    StackmereFile m_file;
    StackmereScope m_scope;
    std::function<void()> m_onChanged;
    QPointer<APIClient> m_api;

    std::optional<SMSharing> m_sharing;
    bool m_loading = false;
    std::optional<StackmereError> m_loadError;
    bool m_conflictBanner = false;
    std::optional<QString> m_busyUserId;
    std::optional<StackmereFailure> m_failure;
    std::optional<SMGrant> m_confirmRevoke;
    QString m_recipientId;
    QString m_newPermission = viewer;
};
