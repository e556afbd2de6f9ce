/*
 * Loads a file's grants and teammates, works out who can still be given access, and sends each
 * grant or revocation to the server. A change isn't applied to m_sharing locally: updateGrant
 * sends it with the revision last loaded, then runs load again to fetch the outcome. m_busyUserId
 * marks the change in progress and keeps a second one out until that reload is done. startLoad and
 * startUpdate run these coroutines detached, and both rely on the model being owned by a
 * shared_ptr.
 */
#include "api/StorageClient.h"
#include "storageui/StackmereSharingSheetModel.h"

#include "base/Observable.h"
#include "files/StackmereFileHelpers.h"

using Kind = StackmereError::Kind;

namespace {

// An empty string counts as missing, so the labels below fall through to their next choice instead
// of showing a blank.
bool present(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

}  // namespace

QString StackmereSharingSheetModel::permissionLabel(const QString &permission)
{
    if (permission == viewer)
        return QStringLiteral("View");
    if (permission == editor)
        return QStringLiteral("Edit");
    if (permission == revoked)
        return QStringLiteral("Revoked");
    // Each word capitalised, the rest in lower case.
    QString label = permission.toLower();
    bool wordStart = true;
    // Any character that is neither letter nor digit starts a new word and is itself kept:
    // "CO_OWNER" becomes "co_owner", then "Co_Owner". Digits count as part of a word, so "level2a"
    // gives "Level2a".
    for (QChar &c : label) {
        if (c.isLetterOrNumber()) {
            if (wordStart)
                c = c.toUpper();
            wordStart = false;
        } else {
            wordStart = true;
        }
    }
    return label;
}

QString StackmereSharingSheetModel::grantLabel(const SMGrant &grant)
{
    if (present(grant.name))
        return *grant.name;
    if (present(grant.email))
        return *grant.email;
    return QStringLiteral("Teammate");
}

QString StackmereSharingSheetModel::teammateLabel(const SMTeammate &teammate)
{
    if (present(teammate.name))
        return *teammate.name;
    if (present(teammate.email))
        return *teammate.email;
    return QStringLiteral("Teammate");
}

StackmereSharingSheetModel::ErrorAction StackmereSharingSheetModel::errorActions(const StackmereError &error)
{
    // There is no default case, so a compiler that checks enum switches can warn when a new kind
    // isn't sorted into one of these groups.
    switch (error.kind()) {
    case Kind::unauthorized:
        return ErrorAction::signIn;
    case Kind::forbidden:
    case Kind::notFound:
    case Kind::conflict:
    case Kind::gone:
    case Kind::unavailable:
    case Kind::decoding:
    case Kind::transport:
    case Kind::rateLimited:
    case Kind::uploadInterrupted:
        return ErrorAction::tryAgain;
    case Kind::tooLarge:
    case Kind::quotaExceeded:
    case Kind::invalid:
    case Kind::uploadRejected:
    case Kind::roleRequired:
    case Kind::uploadCancelled:
    case Kind::cancelled:
        break;
    }
    return ErrorAction::none;
}

QString StackmereSharingSheetModel::revokeMessage(const SMGrant &grant)
{
    return grantLabel(grant)
           + QStringLiteral(" will no longer see this file. External links already created and copies already "
                            "downloaded aren't recalled.");
}

// The coroutines call shared_from_this, which throws unless a shared_ptr already owns the object,
// so ownership is set up here before anything can be started.
std::shared_ptr<StackmereSharingSheetModel> StackmereSharingSheetModel::make(StackmereFile file, StackmereScope scope,
                                                                             std::function<void()> onChanged,
                                                                             APIClient *api)
{
    return std::shared_ptr<StackmereSharingSheetModel>(
        new StackmereSharingSheetModel(std::move(file), std::move(scope), std::move(onChanged), api));
}

StackmereSharingSheetModel::StackmereSharingSheetModel(StackmereFile file, StackmereScope scope,
                                                       std::function<void()> onChanged, APIClient *api)
    : m_file(std::move(file))
    , m_scope(std::move(scope))
    , m_onChanged(std::move(onChanged))
    , m_api(api ? api : &APIClient::shared())
{}

StackmereSharingSheetModel::~StackmereSharingSheetModel() = default;

// The value is stored before either signal, so a slot reading the model sees the new failure.
// Setting an equal value emits nothing.
void StackmereSharingSheetModel::setFailure(std::optional<StackmereFailure> failure)
{
    if (failure == m_failure)
        return;
    m_failure = std::move(failure);
    emit failureChanged();
    emit changed();
}

void StackmereSharingSheetModel::setConfirmRevoke(std::optional<SMGrant> grant)
{
    if (grant == m_confirmRevoke)
        return;
    m_confirmRevoke = std::move(grant);
    emit confirmRevokeChanged();
    emit changed();
}

void StackmereSharingSheetModel::setRecipientId(QString userId)
{
    setIfChanged(this, m_recipientId, std::move(userId), &StackmereSharingSheetModel::changed);
}

void StackmereSharingSheetModel::setNewPermission(QString permission)
{
    setIfChanged(this, m_newPermission, std::move(permission), &StackmereSharingSheetModel::changed);
}

void StackmereSharingSheetModel::setLoading(bool loading)
{
    setIfChanged(this, m_loading, std::move(loading), &StackmereSharingSheetModel::changed);
}

void StackmereSharingSheetModel::setBusyUserId(std::optional<QString> userId)
{
    setIfChanged(this, m_busyUserId, std::move(userId), &StackmereSharingSheetModel::changed);
}

void StackmereSharingSheetModel::setConflictBanner(bool on)
{
    setIfChanged(this, m_conflictBanner, std::move(on), &StackmereSharingSheetModel::changed);
}

// Teammates without an active grant, in the server's order. A revoked or unavailable grant doesn't
// block its user: with teammates A, B and C, A active and B revoked, the result is B and C.
QList<SMTeammate> StackmereSharingSheetModel::eligibleTeammates() const
{
    if (!m_sharing)
        return {};
    QSet<QString> active;
    for (const SMGrant &grant : m_sharing->grants) {
        if (!isRevoked(grant) && !isUnavailable(grant))
            active.insert(grant.userId);
    }
    QList<SMTeammate> eligible;
    for (const SMTeammate &teammate : m_sharing->teammates) {
        if (!active.contains(teammate.userId))
            eligible.append(teammate);
    }
    return eligible;
}

// Only meaningful when eligibleTeammates is empty, which isn't checked here. Before the first
// successful load it gives the same text as an empty teammate list.
QString StackmereSharingSheetModel::noEligibleText() const
{
    if (!m_sharing || m_sharing->teammates.isEmpty())
        return QStringLiteral("No eligible teammates yet. Teammates need access to this Tovrin before a file can be "
                              "shared with them.");
    return QStringLiteral("Everyone eligible already has access.");
}

QString StackmereSharingSheetModel::fileName() const
{
    return displayName(m_file);
}

// Grants are searched first, so a user who has a grant but is no longer listed as a teammate still
// gets a label. The last resort is in lower case because it ends a sentence such as the failure
// title.
QString StackmereSharingSheetModel::labelFor(const QString &userId) const
{
    if (!m_sharing)
        return QStringLiteral("teammate");
    for (const SMGrant &grant : m_sharing->grants) {
        if (grant.userId == userId)
            return grantLabel(grant);
    }
    for (const SMTeammate &teammate : m_sharing->teammates) {
        if (teammate.userId == userId)
            return teammateLabel(teammate);
    }
    return QStringLiteral("teammate");
}

QCoro::Task<> StackmereSharingSheetModel::load(CancelToken token)
{
    // Held through the await: the sheet may close meanwhile.
    const std::shared_ptr<StackmereSharingSheetModel> keep = shared_from_this();
    setLoading(true);
    std::optional<SMSharing> answer;
    std::optional<StackmereError> failure;
    try {
        // Without a client the load ends as a cancellation, which leaves the sheet's data and
        // error as they were.
        if (!m_api)
            throw StackmereError::cancelled();
        answer = co_await m_api->storage().fetchSharing(m_file, m_scope, token);
    } catch (...) {
        // Not logged: the sheet shows it as its load error.
        failure = StackmereError::from(std::current_exception());
    }
    // An answer that arrived is used even if the token was cancelled meanwhile; the token only
    // matters for failures.
    if (answer) {
        m_sharing = std::move(*answer);
        m_loadError.reset();
        bool stillEligible = false;
        for (const SMTeammate &teammate : eligibleTeammates())
            stillEligible = stillEligible || teammate.userId == m_recipientId;
        // A selection that is no longer eligible, for instance because that user has just been
        // given access, must not stay behind the picker.
        if (!stillEligible)
            m_recipientId.clear();
    } else if (failure && failure->kind() != Kind::cancelled && !token.isCancelled()) {
        // m_sharing is left alone, so a failed refresh keeps the earlier grants beside the error.
        m_loadError = *failure;
    }
    // Set directly, not through setLoading, so that one signal reports the data, error, selection
    // and loading state together.
    m_loading = false;
    emit changed();
}

QCoro::Task<> StackmereSharingSheetModel::updateGrant(QString userId, QString permission)
{
    // A request made during another change is dropped, not queued. No await lies between this
    // check and setBusyUserId, so two calls can't both pass it.
    if (userId.isEmpty() || m_busyUserId)
        co_return;
    const std::shared_ptr<StackmereSharingSheetModel> keep = shared_from_this();
    // Stays 0 for a user without a grant. A revoked grant still counts: sharing again with a user
    // whose revoked grant has revision 7 sends 7.
    qint64 expected = 0;
    if (m_sharing) {
        for (const SMGrant &grant : m_sharing->grants) {
            if (grant.userId == userId) {
                expected = grant.revision;
                break;
            }
        }
    }
    setBusyUserId(userId);

    std::optional<SMShareResult> result;
    std::optional<StackmereError> failure;
    try {
        if (!m_api)
            throw StackmereError::cancelled();
        result = co_await m_api->storage().setSharing(m_file, m_scope, userId, permission, expected);
    } catch (...) {
        // Not logged: the sheet shows it below.
        failure = StackmereError::from(std::current_exception());
    }

    if (result) {
        setConflictBanner(false);
        if (result->success) {
            // Changing another user's row leaves the picker's selection alone.
            if (m_recipientId == userId)
                setRecipientId(QString());
        } else {
            // An answer without success is shown as a conflict, but unlike a thrown conflict it
            // also reaches m_onChanged below.
            setConflictBanner(true);
        }
        // The busy mark stays on during the reload, so the next change can't start with the
        // revision from before this one.
        co_await load();
        if (m_onChanged)
            m_onChanged();
        setBusyUserId(std::nullopt);
        co_return;
    }
    // The try block either sets result or throws into the catch, so failure holds a value here.
    switch (failure->kind()) {
    case Kind::conflict:
        setConflictBanner(true);
        co_await load();
        setBusyUserId(std::nullopt);
        co_return;
    case Kind::cancelled:
        setBusyUserId(std::nullopt);
        co_return;
    default:
        break;
    }
    const QString title = (permission == revoked ? QStringLiteral("Couldn't revoke access for ")
                                                 : QStringLiteral("Couldn't share with "))
                          + labelFor(userId);
    // The model stores this failure, and with it the retry. Capturing a shared_ptr would make the
    // model own itself and never be freed.
    std::weak_ptr<StackmereSharingSheetModel> weak = weak_from_this();
    setFailure(StackmereFailure(title, *failure, [weak, userId, permission] {
        if (const auto self = weak.lock())
            self->startUpdate(userId, permission);
    }));
    setBusyUserId(std::nullopt);
}

namespace {

QCoro::Task<> runLoad(std::shared_ptr<StackmereSharingSheetModel> model)
{
    co_await model->load();
}

// The parameters are taken by value because they are copied into the coroutine's frame, which
// keeps the model and strings alive after startUpdate, whose arguments are references, has
// returned.
QCoro::Task<> runUpdate(std::shared_ptr<StackmereSharingSheetModel> model, QString userId, QString permission)
{
    co_await model->updateGrant(std::move(userId), std::move(permission));
}

}  // namespace

void StackmereSharingSheetModel::startLoad()
{
    detach(runLoad(shared_from_this()));
}

void StackmereSharingSheetModel::startUpdate(const QString &userId, const QString &permission)
{
    detach(runUpdate(shared_from_this(), userId, permission));
}
