/*
 * Keeps P-256 passkeys in a secret store and answers assertion and registration requests with
 * them. The store holds one index of the passkeys plus one entry per passkey with its private key;
 * a read that finds nothing counts as missing only after failIfLocked(). Both request methods hand
 * over to free coroutines that check the request, take BusyGuard and then wait on the store or the
 * chooser. These share State instead of using the authenticator, so a request can outlast the
 * object, whose destructor clears `alive` and rejects an open chooser dialog.
 */
#include "platform/PlatformAuthenticator.h"

#include "platform/P256Key.h"
#include "platform/PlatformLog.h"
#include "platform/WebAuthnEncoding.h"
#include "records/Json.h"

#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

struct PlatformAuthenticator::State {
    std::shared_ptr<SecretStore> store;
    QString service;
    Chooser chooser;      // none: PasskeyChooserDialog
    LockCheck lockCheck;  // none: the Secret Service's flag
    bool busy = false;
    // Cleared by the destructor; runAssertion() looks at it after the chooser has answered.
    bool alive = true;
    // Set only by the built-in chooser, and null again once that dialog is destroyed.
    QPointer<PasskeyChooserDialog> dialog;
};

namespace {

using State = PlatformAuthenticator::State;
using Kind = PasskeyError::Kind;

constexpr int kCredentialIdBytes = 32;
// The WebAuthn limit for a user handle; registration refuses longer ones.
constexpr int kMaxUserIdBytes = 64;

// Gives an empty array for invalid text as well as for empty text. A stray character makes
// decoding fail instead of being skipped.
QByteArray fromBase64Url(const QString &text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64UrlEncoding
                                                                             | QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

// Treats a member that decodes to nothing as damage, so ids, user ids and keys read from the store
// are never empty.
QByteArray bytesMember(const QJsonObject &o, const QString &key)
{
    const QByteArray bytes = fromBase64Url(json::text(o, key));
    if (bytes.isEmpty())
        throw JsonDecodeError(key + QStringLiteral(": not base64url bytes"));
    return bytes;
}

// One line of the index: what the chooser shows and where the key lives.
struct IndexEntry {
    QByteArray credentialId;
    QString rpId;
    QByteArray userId;
    QString userName;

    static IndexEntry fromJson(const QJsonObject &o)
    {
        return {bytesMember(o, QStringLiteral("id")), json::text(o, QStringLiteral("rpId")),
                bytesMember(o, QStringLiteral("userId")), json::text(o, QStringLiteral("userName"))};
    }
    // Binary members are written as base64url text, since JSON has no byte type; bytesMember()
    // turns them back.
    QJsonObject toJson() const
    {
        QJsonObject o;
        json::put(o, QStringLiteral("id"), QString::fromLatin1(webauthn::base64Url(credentialId)));
        json::put(o, QStringLiteral("rpId"), rpId);
        json::put(o, QStringLiteral("userId"), QString::fromLatin1(webauthn::base64Url(userId)));
        json::put(o, QStringLiteral("userName"), userName);
        return o;
    }
};

// One passkey's own entry: the index line again plus the private key.
struct StoredCredential {
    // Repeated here so that loadCredential() can check that the entry belongs to the passkey asked
    // for.
    IndexEntry entry;
    QByteArray privateKey;  // PKCS#8 DER

    static StoredCredential fromJson(const QJsonObject &o)
    {
        return {IndexEntry::fromJson(o), bytesMember(o, QStringLiteral("privateKey"))};
    }
    QJsonObject toJson() const
    {
        // The key joins the entry's members in one flat object, which is why
        // IndexEntry::fromJson() can read the same object back.
        QJsonObject o = entry.toJson();
        json::put(o, QStringLiteral("privateKey"), QString::fromLatin1(webauthn::base64Url(privateKey)));
        return o;
    }
};

PasskeyError storeFailure(const SecretStoreError &e)
{
    return PasskeyError(Kind::storeFailed, QStringLiteral("Your passkeys could not be reached. ") + e.text());
}

PasskeyError lockedStore()
{
    return PasskeyError(Kind::storeFailed,
                        QStringLiteral("Your passkeys could not be reached. The system keyring is locked."));
}

// Fails with lockedStore() when the store is locked: an entry that read as missing
// may only be behind a declined unlock prompt.
QCoro::Task<> failIfLocked(std::shared_ptr<State> state)
{
    // secretServiceLocked() reports a failed query as not locked, so the caller then goes on to
    // treat the entry as missing.
    const bool locked = state->lockCheck ? co_await state->lockCheck()
                                         : co_await PlatformAuthenticator::secretServiceLocked();
    if (locked)
        throw lockedStore();
}

PasskeyError cancelled()
{
    return PasskeyError(Kind::cancelled, QStringLiteral("The passkey request was cancelled."));
}

void checkRequest(const QString &rpId, const QByteArray &challenge)
{
    // A bare host name: the origin is built from it.
    static const QRegularExpression host(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    // For example `a-b.c` and `a` pass, while `a:1`, `a/b` and `-a` are refused.
    if (!host.match(rpId).hasMatch())
        throw PasskeyError(Kind::invalidRequest, QStringLiteral("The passkey request names no valid website."));
    if (challenge.isEmpty())
        throw PasskeyError(Kind::invalidRequest, QStringLiteral("The passkey request has no challenge."));
}

// Marks the authenticator busy for as long as one request runs.
class BusyGuard {
public:
    explicit BusyGuard(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
        // Throwing from the constructor means that the destructor does not run, so a refused
        // request leaves the flag of the running one set.
        if (m_state->busy)
            throw PasskeyError(Kind::busy, QStringLiteral("Another passkey request is already open."));
        m_state->busy = true;
    }
    // Runs however the coroutine ends, by co_return or by an exception, so a failed request does
    // not block the next one.
    ~BusyGuard() { m_state->busy = false; }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

private:
    std::shared_ptr<State> m_state;
};

// Writes the shape that loadIndex() reads: an object with a "credentials" array.
QByteArray indexJson(const QList<IndexEntry> &entries)
{
    QJsonObject o;
    json::put(o, QStringLiteral("credentials"), json::arrayOf(entries));
    return json::compact(o);
}

// The stored index; empty when there is none yet. A damaged index fails rather than
// being overwritten, so that no passkey is lost from it.
QCoro::Task<QList<IndexEntry>> loadIndex(std::shared_ptr<State> state)
{
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await state->store->readSecret(state->service, PlatformAuthenticator::indexAccount());
    } catch (const SecretStoreError &e) {
        throw storeFailure(e);
    }
    if (!bytes) {
        // No list, or a locked keyring: never "no passkey" (nor a new list that drops
        // the others) for a keyring that only needs unlocking.
        co_await failIfLocked(state);
        // The store is not known to be locked here, so a first registration may start a new list.
        co_return QList<IndexEntry>{};
    }
    try {
        co_return json::list<IndexEntry>(json::parseObject(*bytes), QStringLiteral("credentials"));
    } catch (const JsonDecodeError &) {
        throw PasskeyError(Kind::failed, QStringLiteral("The list of saved passkeys is damaged."));
    }
}

// Reads the passkey's own entry and checks it against the index line the user picked.
QCoro::Task<StoredCredential> loadCredential(std::shared_ptr<State> state, IndexEntry entry)
{
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await state->store->readSecret(state->service,
                                                  PlatformAuthenticator::credentialAccount(entry.credentialId));
    } catch (const SecretStoreError &e) {
        throw storeFailure(e);
    }
    // Made up front because three cases share it: no entry, unreadable JSON, and an entry that
    // belongs to another passkey.
    const PasskeyError damaged(Kind::failed,
                               QStringLiteral("The saved passkey for %1 is missing or damaged.").arg(entry.userName));
    if (!bytes) {
        co_await failIfLocked(state);
        throw damaged;
    }
    StoredCredential stored;
    try {
        stored = StoredCredential::fromJson(json::parseObject(*bytes));
    } catch (const JsonDecodeError &) {
        throw damaged;
    }
    // The account name is derived from the credential id alone, so the content has to confirm both
    // the id and the site before its key is used.
    if (stored.entry.credentialId != entry.credentialId || stored.entry.rpId != entry.rpId)
        throw damaged;
    co_return stored;
}

// The chooser window, remembered by the state so that the authenticator can close it.
PlatformAuthenticator::Chooser dialogChooser(const std::shared_ptr<State> &state)
{
    // Held weakly, so that the callback does not keep the state alive by itself.
    std::weak_ptr<State> weak = state;
    return [weak](QString rpId, QList<PasskeyChoice> choices) {
        return PasskeyChooserDialog::choose(std::move(rpId), std::move(choices), [weak](PasskeyChooserDialog *dialog) {
            if (auto s = weak.lock())
                s->dialog = dialog;
        });
    };
}

// Ignores case and surrounding blanks for the comparison only: " ABC " and "abc" match, and the
// stored name stays as it was entered.
bool sameUser(const QString &a, const QString &b)
{
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// Narrows the index to the site, lets the user pick, and only then reads the private key of the
// picked passkey. The parameters are taken by value because the coroutine frame must own them
// across its waits.
QCoro::Task<PasskeyAssertionCredential> runAssertion(std::shared_ptr<State> state, QString rpId, QByteArray challenge,
                                                     QString preferredUser)
{
    // Comes before the guard, so an unusable request is reported as such even while another one is
    // open.
    checkRequest(rpId, challenge);
    BusyGuard busy(state);

    const QList<IndexEntry> index = co_await loadIndex(state);
    QList<IndexEntry> ours;
    for (const IndexEntry &entry : index) {
        if (entry.rpId == rpId)
            ours.append(entry);
    }
    if (ours.isEmpty())
        throw PasskeyError(Kind::noCredentials,
                           QStringLiteral("There is no passkey for %1 on this computer.").arg(rpId));

    // The address the user typed puts its own passkeys first, the first of them chosen
    // already. Any other can still be picked, but none is chosen for a user whose
    // address has no passkey here: a Return must not sign in to another account.
    const bool hasPreference = !preferredUser.trimmed().isEmpty();
    // The partition is stable, so the stored order survives within each group: b, a, c with a
    // preferred becomes a, b, c. Without a preference nothing matches and the order stays as it
    // was.
    std::stable_partition(ours.begin(), ours.end(), [&](const IndexEntry &entry) {
        return hasPreference && sameUser(entry.userName, preferredUser);
    });
    // Must keep the order of `ours`, because the chooser answers with a position and not with a
    // credential id.
    QList<PasskeyChoice> choices;
    for (const IndexEntry &entry : ours) {
        const bool first = choices.isEmpty();
        choices.append(
            {entry.userName, entry.credentialId, first && (!hasPreference || sameUser(entry.userName, preferredUser))});
    }
    // Held in the frame: the chooser must outlive the wait even if replaced meanwhile.
    // The task is made before the await because GCC 12 destroys a lambda temporary
    // inside a co_await expression twice.
    const PlatformAuthenticator::Chooser chooser = state->chooser ? state->chooser : dialogChooser(state);
    QCoro::Task<std::optional<int>> choosing = chooser(rpId, choices);
    const std::optional<int> picked = co_await std::move(choosing);
    // The chooser can be replaced, so its answer is range-checked: with 3 passkeys 0 to 2 are
    // valid, while -1 or 3 ends as a cancel. The same happens when the authenticator was destroyed
    // during the wait.
    if (!state->alive || !picked || *picked < 0 || *picked >= ours.size())
        throw cancelled();

    StoredCredential stored = co_await loadCredential(state, ours.at(*picked));
    const auto key = P256Key::fromPkcs8(stored.privateKey);
    // Only `key` is needed from here on, so these bytes are overwritten before the check below can
    // throw.
    stored.privateKey.fill('\0');
    if (!key)
        throw PasskeyError(Kind::failed,
                           QStringLiteral("The saved passkey for %1 is damaged.").arg(stored.entry.userName));

    PasskeyAssertionCredential credential;
    credential.credentialId = stored.entry.credentialId;
    credential.userId = stored.entry.userId;
    credential.rawClientDataJSON = webauthn::clientDataJSON(QStringLiteral("webauthn.get"), challenge, rpId);
    credential.rawAuthenticatorData = webauthn::authenticatorData(rpId, webauthn::userPresent | webauthn::userVerified,
                                                                  0);
    // WebAuthn signs the authenticator data followed by the SHA-256 of the client data, so both
    // must be final, byte for byte, before this call. sign() hashes the joined message again as
    // part of ECDSA.
    credential.signature = key->sign(
        credential.rawAuthenticatorData
        + QCryptographicHash::hash(credential.rawClientDataJSON, QCryptographicHash::Sha256));
    if (credential.signature.isEmpty())
        throw PasskeyError(Kind::failed, QStringLiteral("The passkey could not sign the request."));
    co_return credential;
}

// Stores a new key, lists it in the index and then deletes the entries it replaces. The credential
// is returned only once the index is written, so the caller is not given a passkey that was never
// listed.
QCoro::Task<PasskeyRegistrationCredential> runRegistration(std::shared_ptr<State> state, QString rpId,
                                                           QByteArray challenge, QString userName, QByteArray userId)
{
    checkRequest(rpId, challenge);
    // An empty id could be written but not read back, as bytesMember() refuses empty values.
    if (userId.isEmpty() || userId.size() > kMaxUserIdBytes)
        throw PasskeyError(Kind::invalidRequest, QStringLiteral("The passkey request has an unusable user id."));
    BusyGuard busy(state);

    // Read before a key is made, so a locked store or a damaged index ends the request with
    // nothing written.
    const QList<IndexEntry> index = co_await loadIndex(state);

    const auto key = P256Key::generate();
    StoredCredential stored;
    stored.entry = {P256Key::randomBytes(kCredentialIdBytes), rpId, userId, userName};
    if (key)
        stored.privateKey = key->pkcs8();
    const QByteArray x = key ? key->publicX() : QByteArray();
    const QByteArray y = key ? key->publicY() : QByteArray();
    // Failures of the steps above all show up as empty arrays, so one check covers them before
    // anything is stored.
    if (stored.entry.credentialId.isEmpty() || stored.privateKey.isEmpty() || x.isEmpty() || y.isEmpty())
        throw PasskeyError(Kind::failed, QStringLiteral("The passkey could not be created."));

    // The key first, then the index that points at it: an index never names a missing key.
    const QString account = PlatformAuthenticator::credentialAccount(stored.entry.credentialId);
    try {
        QByteArray entryBytes = json::compact(stored.toJson());
        // Must follow toJson(), which reads the key from this member.
        stored.privateKey.fill('\0');
        co_await state->store->writeSecret(state->service, account, entryBytes);
    } catch (const SecretStoreError &e) {
        throw storeFailure(e);
    }

    // A new passkey of the same user for the same site replaces the older one.
    QList<IndexEntry> kept, replaced;
    // The user is matched by id, not by name, so registering again under a new name still
    // replaces. With (A, 1), (A, 2) and (B, 1) listed as site and user, a new (A, 1) moves the
    // first to `replaced` and keeps the other two.
    for (const IndexEntry &entry : index)
        (entry.rpId == rpId && entry.userId == userId ? replaced : kept).append(entry);
    kept.append(stored.entry);

    // Carries the error out of the handler, because the clean-up has to co_await and C++ forbids
    // that inside a catch block.
    std::optional<SecretStoreError> indexFailure;
    try {
        // This write switches from the old passkeys to the new one. The old keys are deleted only
        // after it, so a failure up to here leaves them in the store.
        co_await state->store->writeSecret(state->service, PlatformAuthenticator::indexAccount(), indexJson(kept));
    } catch (const SecretStoreError &e) {
        indexFailure = e;
    }
    if (indexFailure) {
        // Take the unlisted key back out; if that fails too it is merely unused.
        try {
            co_await state->store->deleteSecret(state->service, account);
        } catch (const SecretStoreError &e) {
            qCDebug(lcPlatform) << "Unlisted passkey not removed:" << e.text();
        }
        // Reports the index failure that ended the registration, not a later one from the
        // clean-up.
        throw storeFailure(*indexFailure);
    }
    for (const IndexEntry &old : replaced) {
        try {
            co_await state->store->deleteSecret(state->service,
                                                PlatformAuthenticator::credentialAccount(old.credentialId));
        } catch (const SecretStoreError &e) {
            // No longer listed, so never offered; a leftover entry harms nothing.
            qCDebug(lcPlatform) << "Replaced passkey not removed:" << e.text();
        }
    }

    const QByteArray attested = webauthn::attestedCredential(stored.entry.credentialId, webauthn::coseEc2P256Key(x, y));
    PasskeyRegistrationCredential credential;
    credential.credentialId = stored.entry.credentialId;
    credential.rawClientDataJSON = webauthn::clientDataJSON(QStringLiteral("webauthn.create"), challenge, rpId);
    // The attestedCredentialData flag announces that the credential id and public key follow in
    // the authenticator data; an assertion carries neither the flag nor that part.
    credential.rawAttestationObject = webauthn::noneAttestationObject(
        webauthn::authenticatorData(rpId,
                                    webauthn::userPresent | webauthn::userVerified | webauthn::attestedCredentialData,
                                    0, attested));
    co_return credential;
}

}  // namespace

PlatformAuthenticator::PlatformAuthenticator(std::shared_ptr<SecretStore> store, QString service)
    : m_state(std::make_shared<State>())
{
    m_state->store = std::move(store);
    m_state->service = std::move(service);
}

// `alive` is cleared before reject() because the rejected dialog wakes the waiting request. A
// chooser set with setChooser() is not closed here; its request ends as cancelled once it answers.
PlatformAuthenticator::~PlatformAuthenticator()
{
    m_state->alive = false;
    if (m_state->dialog)
        m_state->dialog->reject();
}

// Applies to the next assertion that reaches its chooser, since one already waiting holds its own
// copy. An empty function brings back the built-in dialog.
void PlatformAuthenticator::setChooser(Chooser chooser)
{
    m_state->chooser = std::move(chooser);
}

void PlatformAuthenticator::setLockCheck(LockCheck check)
{
    m_state->lockCheck = std::move(check);
}

// Asks for the Locked property of the default collection without blocking the event loop. No
// session bus, an error reply or no answer within 3 seconds all give false, so true means that the
// service said so.
QCoro::Task<bool> PlatformAuthenticator::secretServiceLocked(QString service)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    QDBusMessage get = QDBusMessage::createMethodCall(service,
                                                      QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    // A property read: the service answers at once or not at all.
    QDBusPendingCallWatcher watcher(bus.asyncCall(get, 3000));
    // Waits only while the call is pending, since a finished signal already emitted would not come
    // again.
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<QDBusVariant> reply = watcher;
    co_return reply.isValid() && reply.value().variant().toBool();
}

// Writing, reading and deleting a key all derive its account name here, so a change to the format
// would leave keys already stored out of reach.
QString PlatformAuthenticator::credentialAccount(const QByteArray &credentialId)
{
    return QStringLiteral("credential.") + QString::fromLatin1(webauthn::base64Url(credentialId));
}

QCoro::Task<PasskeyAssertionCredential> PlatformAuthenticator::requestAssertion(QString rpId, QByteArray challenge,
                                                                                QString preferredUserName)
{
    // Not a coroutine itself: it passes on the inner task, so nothing uses `this` after the call
    // returns.
    return runAssertion(m_state, std::move(rpId), std::move(challenge), std::move(preferredUserName));
}

QCoro::Task<PasskeyRegistrationCredential> PlatformAuthenticator::requestRegistration(QString rpId,
                                                                                      QByteArray challenge,
                                                                                      QString userName,
                                                                                      QByteArray userId)
{
    return runRegistration(m_state, std::move(rpId), std::move(challenge), std::move(userName), std::move(userId));
}
