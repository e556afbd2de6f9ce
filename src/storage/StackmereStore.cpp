/*
 * Keeps one cached state per scope of the bound account and fills it from the storage API. A
 * refresh either registers and starts a load or joins the one registered under its key and asks
 * for a follow-up. The load writes the state, passes pending uploads to the uploader and then
 * wakes the refreshes that wait for it; a published upload comes back from the uploader as a new
 * refresh. An account must be bound before anything loads. Binding another account or resetting
 * cancels running loads and empties the cache, so a load checks after its request whether its
 * result is still wanted.
 */
#include "storage/StackmereStore.h"

#include "api/APIClient.h"
#include "api/StorageClient.h"
#include "base/Observable.h"
#include "records/LocalFiles.h"
#include "storage/StackmereUploader.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <coroutine>
#include <vector>

// Shared by the load, the in-flight table and the waiting refreshes, so it lives until the last of
// them lets go of it.
struct StackmereStore::Load {
    CancelToken token;
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;

    // Wakes the refreshes that wait for this load on the next turn of the event
    // loop, never inside the load itself (which may end inside a reset).
    void finish()
    {
        // Set before the waiters are taken, so that a refresh which awaits later passes straight
        // through instead of queueing on a list nobody will wake again.
        done = true;
        std::vector<std::coroutine_handle<>> woken = std::exchange(waiters, {});
        if (woken.empty())
            return;
        // The context is the application, not the store, so waiters are resumed even when the
        // store has gone meanwhile. That works because refresh() touches no member after its
        // await.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [woken] {
                for (auto handle : woken)
                    handle.resume();
            },
            Qt::QueuedConnection);
    }
};

namespace {

// Suspends a refresh until its load ends. The constructor is a template because Load is a private
// type that this namespace cannot name.
class LoadAwaiter {
public:
    template<typename L>
    explicit LoadAwaiter(std::shared_ptr<L> run)
        : m_done(&run->done)
        , m_waiters(&run->waiters)
        , m_keep(std::move(run))
    {}
    bool await_ready() const noexcept { return *m_done; }
    void await_suspend(std::coroutine_handle<> handle) { m_waiters->push_back(handle); }
    void await_resume() const noexcept {}

private:
    // Members are initialised in this order: both pointers must be read from `run` before m_keep
    // takes it over. m_keep then keeps the load alive, and with it what they point to.
    bool *m_done;
    std::vector<std::coroutine_handle<>> *m_waiters;
    std::shared_ptr<void> m_keep;
};

}  // namespace

StackmereStore &StackmereStore::shared()
{
    // Made once and kept for the life of the process.
    static StackmereStore *store = new StackmereStore();
    return *store;
}

StackmereStore::StackmereStore(StackmereUploader *uploader, APIClient *api, QObject *parent)
    : QObject(parent)
    , m_uploader(uploader ? uploader : &StackmereUploader::shared())
    , m_api(api ? api : &APIClient::shared())
{
    QPointer<StackmereStore> self(this);
    // The uploader holds a single handler, so the store built last on an uploader is the one that
    // hears of its published uploads.
    m_uploader->setOnPublished([self](const StackmereScope &scope, const SMUploadReceipt &) {
        if (self)
            self->uploadPublished(scope);
    });
}

StackmereStore::~StackmereStore()
{
    // Comes first: a load that resumes inside cancelInFlight() must already see the store as gone
    // and leave its members alone.
    m_alive.cancel();
    cancelInFlight();
}

QString StackmereStore::scopeKey(const StackmereScope &scope)
{
    return scope.accountId + QLatin1Char('|') + scope.customerId + QLatin1Char('|') + scope.roleId;
}

void StackmereStore::setStates(States states)
{
    setIfChanged(this, m_states, std::move(states), &StackmereStore::statesChanged);
}

void StackmereStore::setAccountId(std::optional<QString> accountId)
{
    setIfChanged(this, m_accountId, std::move(accountId), &StackmereStore::accountIdChanged);
}

void StackmereStore::setCanonicalCustomerId(std::optional<QString> customerId)
{
    setIfChanged(this, m_canonicalCustomerId, std::move(customerId), &StackmereStore::canonicalCustomerIdChanged);
}

std::optional<StackmereScope> StackmereStore::scope(const std::optional<QString> &roleId) const
{
    if (!m_accountId)
        return std::nullopt;
    // Once the server has named the account's customer, the bound one is not consulted.
    const std::optional<QString> &customer = m_canonicalCustomerId ? m_canonicalCustomerId : m_boundCustomerId;
    if (!customer || customer->isEmpty())
        return std::nullopt;
    return StackmereScope{*m_accountId, *customer, roleId.value_or(QString())};
}

StackmereStore::ScopeState StackmereStore::state(const StackmereScope &scope) const
{
    return m_states.value(scopeKey(scope));
}

QStringList StackmereStore::recentFilenames(const std::optional<QString> &roleId) const
{
    const std::optional<StackmereScope> s = scope(roleId);
    if (!s)
        return {};
    QStringList names;
    for (const StackmereFile &file : state(*s).files) {
        // Tested before appending: of 60 cached files the first 50 give names, the newest ones
        // because load() stores the list sorted.
        if (names.size() == recentFilenameLimit)
            break;
        names.append(lastPathComponent(file.filename));
    }
    return names;
}

QCoro::Task<> StackmereStore::refresh(StackmereScope scope, QString reason)
{
    // The reason only labels the request's cause; the load does not read it.
    Q_UNUSED(reason);
    // The uploader serves every account, so a published upload may belong to one that is not bound
    // here; its refresh ends without a request.
    if (!m_accountId || scope.accountId != *m_accountId)
        co_return;
    const QString key = scopeKey(scope);
    if (auto it = m_inFlight.constFind(key); it != m_inFlight.constEnd()) {
        // A set, so three refreshes during one load still lead to one further load. The joined
        // caller waits only for the running load, not for that follow-up.
        m_followUp.insert(key);
        std::shared_ptr<Load> running = it.value();
        co_await LoadAwaiter(std::move(running));
        co_return;
    }
    auto run = std::make_shared<Load>();
    // Registered before the load starts, because the coroutine runs at once and may finish before
    // control returns. Inserted afterwards, an ended load would stay in the table and later
    // refreshes would join it.
    m_inFlight.insert(key, run);
    {
        QCoro::Task<> started = load(scope, key, run);
        Q_UNUSED(started);  // runs on by itself; refreshes wait through `run`
    }
    co_await LoadAwaiter(std::move(run));
}

void StackmereStore::filesChanged(const std::optional<QString> &roleId)
{
    const std::optional<StackmereScope> s = scope(roleId);
    if (!s)
        return;
    QCoro::Task<> started = refresh(*s, QStringLiteral("files-changed"));
    Q_UNUSED(started);
}

void StackmereStore::writeState(const QString &key, ScopeState state)
{
    // A load's own writes change the table in place: announced every time.
    m_states.insert(key, std::move(state));
    emit statesChanged();
}

QCoro::Task<> StackmereStore::load(StackmereScope scope, QString key, std::shared_ptr<Load> run)
{
    // Copies held by the coroutine, readable after the request even if the store was destroyed
    // while it ran.
    const CancelToken alive = m_alive;
    const CancelToken token = run->token;

    // Starts from a copy of the cached state, so the earlier files stay visible while isLoading is
    // set.
    ScopeState loading = state(scope);
    loading.isLoading = true;
    writeState(key, std::move(loading));

    std::optional<StackmereConfig> config;
    std::optional<StackmereError> failure;
    try {
        config = co_await m_api->storage().fetchStorageConfig(scope, token);
    } catch (...) {
        // Not logged: it becomes the scope's error, which the file list shows.
        failure = StackmereError::from(std::current_exception());
    }
    // Tested before anything else, since the lines below read members. Each early exit calls
    // finish(), or the waiting refreshes would never return.
    if (alive.isCancelled()) {
        run->finish();
        co_return;
    }
    // Only this load's own entry: after a reset a newer load may hold the key.
    if (auto it = m_inFlight.find(key); it != m_inFlight.end() && it.value() == run)
        m_inFlight.erase(it);
    // Cancelled by a reset or by binding another account: nothing of it is kept.
    if (token.isCancelled() || !m_accountId || scope.accountId != *m_accountId) {
        run->finish();
        co_return;
    }

    if (config) {
        ScopeState loaded = state(scope);
        // An answer without a file list counts as an empty list and replaces the files cached
        // before.
        QList<StackmereFile> files = config->files.value_or(QList<StackmereFile>());
        sortFilesNewestFirst(files);
        loaded.files = std::move(files);
        loaded.config = *config;
        loaded.isLoading = false;
        loaded.error.reset();
        loaded.loadedAt = QDateTime::currentDateTimeUtc();
        writeState(key, loaded);

        QString customer = scope.customerId;
        // Only a scope with a Tovrin teaches the store the canonical customer. If a|c1|r was asked
        // for and the server names c7, the state is stored under both a|c1|r and a|c7|r.
        if (!scope.roleId.isEmpty() && config->customerId && !config->customerId->isEmpty()) {
            setCanonicalCustomerId(*config->customerId);
            if (*config->customerId != scope.customerId) {
                // The scope as scope() now forms it must find the loaded files too.
                customer = *config->customerId;
                writeState(scopeKey(StackmereScope{scope.accountId, customer, scope.roleId}), loaded);
            }
        }
        if (config->pendingUploads && !config->pendingUploads->isEmpty())
            m_uploader->reconcile(*config->pendingUploads, StackmereScope{scope.accountId, customer, scope.roleId});
    } else {
        // A failure keeps the files, config and load time already cached. A cancellation merely
        // ends the loading mark and records no error.
        ScopeState failed = state(scope);
        failed.isLoading = false;
        if (failure && failure->kind() != StackmereError::Kind::cancelled)
            failed.error = *failure;
        writeState(key, std::move(failed));
    }

    // The load's own entry is out of the table by now, so this refresh starts a new load instead
    // of joining the one that is ending.
    if (m_followUp.remove(key)) {
        QCoro::Task<> next = refresh(scope, QStringLiteral("coalesced-follow-up"));
        Q_UNUSED(next);
    }
    run->finish();
}

void StackmereStore::cancelInFlight()
{
    // Take the table first: a cancelled load may end inside cancel() and look at it.
    const QMap<QString, std::shared_ptr<Load>> running = std::exchange(m_inFlight, {});
    // Waiters are not woken here; each load does that itself when its request ends.
    for (const auto &run : running)
        run->token.cancel();
}

void StackmereStore::bind(const QString &accountId, const std::optional<QString> &customerId)
{
    // Binding the same account again keeps the cache and the running loads and only replaces the
    // bound customer. For another account the old states go first, so that accountIdChanged finds
    // none of them.
    if (!m_accountId || *m_accountId != accountId) {
        cancelInFlight();
        setStates({});
        setCanonicalCustomerId(std::nullopt);
    }
    setAccountId(accountId);
    m_boundCustomerId = customerId;
}

void StackmereStore::reset()
{
    cancelInFlight();
    setStates({});
    m_followUp.clear();
    // Copied before it is cleared, as the cleanup below needs it. With the account already
    // unbound, an upload published during that cleanup starts no load.
    const std::optional<QString> bound = m_accountId;
    setAccountId(std::nullopt);
    setCanonicalCustomerId(std::nullopt);
    m_boundCustomerId.reset();
    if (bound) {
        clearLocalFiles(*bound);
        m_uploader->reset(*bound);
    }
}

void StackmereStore::uploadPublished(const StackmereScope &scope)
{
    QCoro::Task<> started = refresh(scope, QStringLiteral("upload-published"));
    Q_UNUSED(started);
}

void StackmereStore::sortFilesNewestFirst(QList<StackmereFile> &files)
{
    // Comparing text matches time order only while the times share one format and zone. Files with
    // equal times, or with none, keep the order in which they came.
    std::stable_sort(files.begin(), files.end(), [](const StackmereFile &a, const StackmereFile &b) {
        return a.uploadedAt.value_or(QString()) > b.uploadedAt.value_or(QString());
    });
}
