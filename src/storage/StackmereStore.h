#pragma once

#include "base/TaskHandle.h"
#include "records/SMUploadReceipt.h"
#include "records/StackmereConfig.h"
#include "records/StackmereError.h"
#include "records/StackmereFile.h"
#include "records/StackmereScope.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

class APIClient;
class StackmereUploader;

// The cache of the files that each Tovrin keeps in file storage: one state per scope
// (account, customer, Tovrin) of the bound account. It never refreshes on its own;
// refreshes of one scope that arrive while its load runs are folded into that load
// plus exactly one follow-up.
class StackmereStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(States states READ states WRITE setStates NOTIFY statesChanged)
    Q_PROPERTY(std::optional<QString> accountId READ accountId WRITE setAccountId NOTIFY accountIdChanged)
    Q_PROPERTY(std::optional<QString> canonicalCustomerId READ canonicalCustomerId WRITE setCanonicalCustomerId NOTIFY
                   canonicalCustomerIdChanged)
public:
    struct ScopeState {
        QList<StackmereFile> files;  // newest first
        std::optional<StackmereConfig> config;
        bool isLoading = false;
        std::optional<StackmereError> error;
        std::optional<QDateTime> loadedAt;

        bool hasLoaded() const { return loadedAt.has_value(); }
        bool operator==(const ScopeState &) const = default;
    };
    using States = QMap<QString, ScopeState>;

    // Names of recent files handed to a chat, newest first.
    static constexpr int recentFilenameLimit = 50;

    // The process-wide store, made on first use with the process-wide uploader.
    static StackmereStore &shared();

    // `uploader` defaults to the process-wide one, `api` to the process-wide client.
    explicit StackmereStore(StackmereUploader *uploader = nullptr, APIClient *api = nullptr, QObject *parent = nullptr);
    ~StackmereStore() override;

    // The scope's key text: account "|" customer "|" Tovrin (empty for none).
    static QString scopeKey(const StackmereScope &scope);

    const States &states() const { return m_states; }
    void setStates(States states);
    const std::optional<QString> &accountId() const { return m_accountId; }
    void setAccountId(std::optional<QString> accountId);
    const std::optional<QString> &canonicalCustomerId() const { return m_canonicalCustomerId; }
    void setCanonicalCustomerId(std::optional<QString> customerId);

    StackmereUploader &uploader() const { return *m_uploader; }
    APIClient &api() const { return *m_api; }

    // None until an account and a customer are known.
    std::optional<StackmereScope> scope(const std::optional<QString> &roleId) const;
    // The cached state, or the default state of a scope never seen.
    ScopeState state(const StackmereScope &scope) const;
    // At most 50 file names (last path component) of the Tovrin's scope, newest first.
    QStringList recentFilenames(const std::optional<QString> &roleId) const;

    // Loads the scope, joining a load that runs. Returns when the load it started or
    // joined has ended; never fails. `reason` names what prompted it.
    QCoro::Task<> refresh(StackmereScope scope, QString reason);
    // Starts a refresh of the Tovrin's scope ("files-changed") and returns at once.
    void filesChanged(const std::optional<QString> &roleId);

    // Binds the store to an account; another account drops every cached scope.
    void bind(const QString &accountId, const std::optional<QString> &customerId);
    // Sign-out: forgets everything of the account, its local copies and its uploads.
    void reset();

    // A stable sort by upload-time text, descending; files without one come last.
    static void sortFilesNewestFirst(QList<StackmereFile> &files);

signals:
    void statesChanged();
    void accountIdChanged();
    void canonicalCustomerIdChanged();

private:
    // One running load that any number of refreshes may wait for.
    struct Load;

    QCoro::Task<> load(StackmereScope scope, QString key, std::shared_ptr<Load> run);
    void writeState(const QString &key, ScopeState state);
    void cancelInFlight();
    void uploadPublished(const StackmereScope &scope);

    States m_states;
    std::optional<QString> m_accountId;
    std::optional<QString> m_canonicalCustomerId;
    StackmereUploader *m_uploader;
    APIClient *m_api;
    std::optional<QString> m_boundCustomerId;
    QMap<QString, std::shared_ptr<Load>> m_inFlight;
    QSet<QString> m_followUp;
    // Cancelled when the store goes, so that no load writes into it afterwards.
    CancelToken m_alive;
};
