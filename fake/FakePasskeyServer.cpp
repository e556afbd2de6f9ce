/*
 * Plays the server side of passkey registration and sign-in on four scripted POST routes of a fake
 * console. Each flow takes two requests: the options answer issues a random challenge and
 * remembers it, and the follow-up must bring it back inside its client data, which uses it up.
 * Registration stores the public key found in the attestation, and a later login is verified
 * against that key. Checks throw a `Refusal`, which the handlers turn into a JSON error, so a
 * request stops at its first failed check. Handlers and server object share one state, which the
 * accessors read and change.
 */
#include "fake/FakePasskeyServer.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QUrl>

#include <cbor.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <optional>
#include <utility>

// A challenge stays in its list from the options answer until a follow-up names it. The two lists
// are separate, so a login challenge cannot complete a registration.
struct FakePasskeyServer::State {
    QString rpId;
    Account account;
    QList<Credential> credentials;
    QList<QByteArray> registerChallenges;
    QList<QByteArray> loginChallenges;
    QString lastRefusal;
};

namespace {

using State = FakePasskeyServer::State;
using Account = FakePasskeyServer::Account;
using Credential = FakePasskeyServer::Credential;

constexpr quint8 kUserPresent = 0x01;
constexpr quint8 kAttestedData = 0x40;
constexpr quint8 kExtensionData = 0x80;
constexpr int kChallengeBytes = 32;

// Why a request is refused; becomes the answer's "error".
struct Refusal {
    QString reason;
    int status = 400;
};

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Base64url as a WebAuthn client writes it: no padding, nothing else.
QByteArray fromBase64Url(const QJsonValue &value, const QString &what)
{
    if (!value.isString())
        throw Refusal{what + QStringLiteral(" is missing")};
    const QString text = value.toString();
    // Padding is refused by hand because Qt's decoder accepts a trailing `=` even with the abort
    // option. Characters beyond ASCII are refused before toLatin1 could replace them.
    for (const QChar c : text) {
        if (c.unicode() > 0x7f || c == QLatin1Char('='))
            throw Refusal{what + QStringLiteral(" is not base64url")};
    }
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64UrlEncoding
                                                                             | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw Refusal{what + QStringLiteral(" is not base64url")};
    return *decoded;
}

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QByteArray newChallenge()
{
    QByteArray bytes(kChallengeBytes, '\0');
    // Fills whole 32-bit words, 32 / 4 = 8 of them. kChallengeBytes has to stay a multiple of 4,
    // or the last bytes would remain zero.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), kChallengeBytes / 4);
    return bytes;
}

void requireSession(const State &state, const FakeRequest &request)
{
    // The whole header value is compared byte for byte, so the scheme must be written `Bearer`
    // with one space. An absent header is null and never matches.
    if (request.header("Authorization") != "Bearer " + state.account.sessionToken.toUtf8())
        throw Refusal{QStringLiteral("Unauthorized"), 401};
}

// The common checks of a credential object; gives its decoded id.
QByteArray credentialId(const QJsonObject &credential)
{
    if (credential.value(QStringLiteral("type")) != QJsonValue(QStringLiteral("public-key")))
        throw Refusal{QStringLiteral("type must be public-key")};
    const QByteArray id = fromBase64Url(credential.value(QStringLiteral("id")), QStringLiteral("id"));
    // Both fields carry the same base64url text, so comparing the JSON values is enough and rawId
    // is not decoded.
    if (credential.value(QStringLiteral("rawId")) != credential.value(QStringLiteral("id")))
        throw Refusal{QStringLiteral("rawId differs from id")};
    if (id.isEmpty())
        throw Refusal{QStringLiteral("id is empty")};
    return id;
}

// Checks the client data: its type, one open challenge (used up here) and the origin.
void checkClientData(const QByteArray &clientDataJSON, const QString &type, QList<QByteArray> &challenges,
                     const QString &rpId)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(clientDataJSON, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw Refusal{QStringLiteral("clientDataJSON is not a JSON object")};
    const QJsonObject data = document.object();
    // A missing or malformed challenge throws here, before the list is touched, so no open
    // challenge is used up then.
    const QByteArray challenge = fromBase64Url(data.value(QStringLiteral("challenge")), QStringLiteral("challenge"));
    // Used up whatever else is wrong with the request.
    const bool open = challenges.removeAll(challenge) > 0;
    if (data.value(QStringLiteral("type")) != QJsonValue(type))
        throw Refusal{QStringLiteral("clientDataJSON type must be ") + type};
    if (!open)
        throw Refusal{QStringLiteral("unknown or used challenge")};
    // The origin is compared as one string: https, the relying party id and nothing after it, so
    // an added port or trailing slash is refused.
    if (data.value(QStringLiteral("origin")) != QJsonValue(QStringLiteral("https://") + rpId))
        throw Refusal{QStringLiteral("wrong origin")};
}

// The fixed head of authenticator data: relying party hash, flags, counter.
struct AuthenticatorHead {
    quint8 flags = 0;
    quint32 signCount = 0;
};

AuthenticatorHead readHead(const QByteArray &authData, const QString &rpId)
{
    // 32 bytes of hash, 1 of flags and 4 of counter make 37. Longer data passes, and what follows
    // the head is left to the caller.
    if (authData.size() < 37)
        throw Refusal{QStringLiteral("authenticator data is too short")};
    if (authData.left(32) != sha256(rpId.toUtf8()))
        throw Refusal{QStringLiteral("authenticator data is for another relying party")};
    AuthenticatorHead head;
    head.flags = quint8(authData.at(32));
    // The counter is big-endian: the bytes 00 00 01 02 give 0x102, which is 258. The quint8 cast
    // stops a byte of 0x80 or more from being sign-extended into the higher bits.
    for (int i = 33; i < 37; ++i)
        head.signCount = (head.signCount << 8) | quint8(authData.at(i));
    if (!(head.flags & kUserPresent))
        throw Refusal{QStringLiteral("user not present")};
    return head;
}

// --- CBOR

struct CborDeleter {
    // cbor_decref takes the address of the pointer and may set it to null; here that touches only
    // the parameter's own copy.
    void operator()(cbor_item_t *item) const { cbor_decref(&item); }
};
using CborItem = std::unique_ptr<cbor_item_t, CborDeleter>;

// One CBOR item from the front of `bytes`; `read` says how many bytes it took.
CborItem loadCbor(const QByteArray &bytes, size_t *read)
{
    cbor_load_result result;
    CborItem item(cbor_load(reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()), &result));
    // Bytes left over after the item are no error here; callers compare `read` with the size
    // themselves. On failure `read` stays untouched.
    if (!item || result.error.code != CBOR_ERR_NONE)
        return nullptr;
    *read = result.read;
    return item;
}

// Indefinite-length strings are refused because their content lies in separate chunks, with no
// single buffer to read. The result is a copy and outlives the item.
std::optional<QByteArray> cborBytes(const cbor_item_t *item)
{
    if (!cbor_isa_bytestring(item) || !cbor_bytestring_is_definite(item))
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char *>(cbor_bytestring_handle(item)),
                      qsizetype(cbor_bytestring_length(item)));
}

// An item of another type gives nullopt, which equals no text, so cborMember simply passes over
// such a key.
std::optional<QString> cborText(const cbor_item_t *item)
{
    if (!cbor_isa_string(item) || !cbor_string_is_definite(item))
        return std::nullopt;
    return QString::fromUtf8(reinterpret_cast<const char *>(cbor_string_handle(item)),
                             qsizetype(cbor_string_length(item)));
}

std::optional<qint64> cborInt(const cbor_item_t *item)
{
    if (cbor_isa_uint(item))
        return qint64(cbor_get_int(item));
    // CBOR stores a negative number n as -1 - n: the -7 of ES256 arrives as 6, and -1 - 6 gives -7
    // back.
    if (cbor_isa_negint(item))
        return -1 - qint64(cbor_get_int(item));
    return std::nullopt;
}

// The value under a text key of a definite map; null when absent.
const cbor_item_t *cborMember(const cbor_item_t *map, const QString &key)
{
    // The caller must have checked that this is a definite map. The first of several equal keys
    // wins. The value returned still belongs to the map and is valid only while the loaded item
    // lives.
    const cbor_pair *pairs = cbor_map_handle(map);
    for (size_t i = 0; i < cbor_map_size(map); ++i) {
        if (cborText(pairs[i].key) == key)
            return pairs[i].value;
    }
    return nullptr;
}

// --- keys and signatures

struct PkeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// The P-256 public key at (x, y); null when the point is not on the curve.
Pkey p256Key(const QByteArray &x, const QByteArray &y)
{
    // Uncompressed point form: the byte 04, then x and y, so 65 bytes for two 32-byte coordinates.
    // The builder keeps only a pointer to this buffer until OSSL_PARAM_BLD_to_param copies it, so
    // `point` has to live at least that long.
    QByteArray point = QByteArray(1, '\x04') + x + y;
    OSSL_PARAM_BLD *builder = OSSL_PARAM_BLD_new();
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    OSSL_PARAM *params = nullptr;
    EVP_PKEY *key = nullptr;
    const bool built = builder && context
                       && OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1
                       && OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                                           size_t(point.size()))
                              == 1
                       && (params = OSSL_PARAM_BLD_to_param(builder)) != nullptr && EVP_PKEY_fromdata_init(context) == 1
                       && EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    // Runs after success and failure alike. These functions accept null, so a chain that stopped
    // early needs no cleanup path of its own.
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    EVP_PKEY_CTX_free(context);
    Pkey owned(key);
    if (!built || !owned)
        return nullptr;
    EVP_PKEY_CTX *check = EVP_PKEY_CTX_new_from_pkey(nullptr, owned.get(), nullptr);
    const bool onCurve = check && EVP_PKEY_public_check(check) == 1;
    EVP_PKEY_CTX_free(check);
    if (!onCurve)
        return nullptr;
    return owned;
}

// Rebuilds the key from the stored coordinates on each call. OpenSSL expects the ECDSA signature
// in DER form, so a bare 64-byte pair of r and s does not verify. Results are compared with 1
// because a mismatch gives 0 and other errors can be negative.
bool verifyEs256(const Credential &credential, const QByteArray &message, const QByteArray &signature)
{
    const Pkey key = p256Key(credential.x, credential.y);
    if (!key)
        return false;
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    const bool ok = context && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key.get()) == 1
                    && EVP_DigestVerify(context, reinterpret_cast<const unsigned char *>(signature.constData()),
                                        size_t(signature.size()),
                                        reinterpret_cast<const unsigned char *>(message.constData()),
                                        size_t(message.size()))
                           == 1;
    EVP_MD_CTX_free(context);
    return ok;
}

// Reads the COSE_Key of an ES256 public key: {1:2, 3:-7, -1:1, -2:x, -3:y}.
void readCoseKey(const cbor_item_t *key, Credential &credential)
{
    if (!cbor_isa_map(key) || !cbor_map_is_definite(key))
        throw Refusal{QStringLiteral("credential public key is not a COSE key")};
    QMap<qint64, qint64> numbers;
    const cbor_pair *pairs = cbor_map_handle(key);
    for (size_t i = 0; i < cbor_map_size(key); ++i) {
        const std::optional<qint64> label = cborInt(pairs[i].key);
        if (!label)
            throw Refusal{QStringLiteral("COSE key label is not an integer")};
        // The coordinates are byte strings and go straight into `credential`. Other labels are
        // collected as integers, and one whose value is not an integer is passed over.
        if (*label == -2 || *label == -3) {
            const std::optional<QByteArray> coordinate = cborBytes(pairs[i].value);
            if (!coordinate || coordinate->size() != 32)
                throw Refusal{QStringLiteral("COSE key coordinate is not 32 bytes")};
            (*label == -2 ? credential.x : credential.y) = *coordinate;
        } else if (const std::optional<qint64> value = cborInt(pairs[i].value)) {
            numbers.insert(*label, *value);
        }
    }
    // Key type 2 is an elliptic curve key with two coordinates, algorithm -7 is ES256 and curve 1
    // is P-256. A label that was absent reads as 0, which differs from all three, so a missing
    // entry is refused too.
    if (numbers.value(1) != 2 || numbers.value(3) != -7 || numbers.value(-1) != 1)
        throw Refusal{QStringLiteral("only ES256 keys on P-256 are accepted")};
    // Building the key here refuses a bad point at registration instead of at the first login.
    if (credential.x.isEmpty() || credential.y.isEmpty() || !p256Key(credential.x, credential.y))
        throw Refusal{QStringLiteral("COSE key is not a P-256 point")};
}

// --- the four answers

FakeAnswer refused(State &state, const Refusal &refusal, const char *flag)
{
    // The reason goes to the client and to lastRefusal(). `flag` names the field answered as
    // false: `verified` for registration, `success` for login.
    state.lastRefusal = refusal.reason;
    return FakeAnswer::json(refusal.status, compact({{QLatin1String(flag), false}, {"error", refusal.reason}}));
}

FakeAnswer registerOptions(State &state, const FakeRequest &request)
{
    try {
        requireSession(state, request);
    } catch (const Refusal &refusal) {
        return FakeAnswer::json(refusal.status, compact({{"error", refusal.reason}}));
    }
    const QByteArray challenge = newChallenge();
    // Kept as raw bytes while the answer carries base64url; checkClientData decodes before it
    // compares. Several challenges can be open at once, and a new one does not cancel the older
    // ones.
    state.registerChallenges.append(challenge);
    const Account &account = state.account;
    return FakeAnswer::json(200,
                            compact({{"challenge", QString::fromLatin1(base64Url(challenge))},
                                     {"rp", QJsonObject{{"id", state.rpId}, {"name", "Kestrova"}}},
                                     {"user", QJsonObject{{"id", QString::fromLatin1(base64Url(account.userId))},
                                                          {"name", account.userName},
                                                          {"displayName", account.displayName}}},
                                     {"pubKeyCredParams", QJsonArray{QJsonObject{{"type", "public-key"}, {"alg", -7}}}},
                                     {"timeout", 60000},
                                     {"attestation", "none"}}));
}

// Works from the outside in: session, credential id, client data, attestation map, authenticator
// data, then the key inside it. A request without the session token leaves its challenge open. The
// credential is appended only after the last check, so a refused request changes at most the
// challenge list and the last refusal.
FakeAnswer registerCredential(State &state, const FakeRequest &request)
{
    try {
        requireSession(state, request);
        const QJsonObject body = request.json();
        const QByteArray id = credentialId(body);
        const QJsonObject response = body.value(QStringLiteral("response")).toObject();
        const QByteArray clientData = fromBase64Url(response.value(QStringLiteral("clientDataJSON")),
                                                    QStringLiteral("clientDataJSON"));
        checkClientData(clientData, QStringLiteral("webauthn.create"), state.registerChallenges, state.rpId);

        const QByteArray attestation = fromBase64Url(response.value(QStringLiteral("attestationObject")),
                                                     QStringLiteral("attestationObject"));
        size_t read = 0;
        const CborItem object = loadCbor(attestation, &read);
        if (!object || read != size_t(attestation.size()) || !cbor_isa_map(object.get())
            || !cbor_map_is_definite(object.get()))
            throw Refusal{QStringLiteral("attestationObject is not one CBOR map")};
        const cbor_item_t *fmt = cborMember(object.get(), QStringLiteral("fmt"));
        const cbor_item_t *statement = cborMember(object.get(), QStringLiteral("attStmt"));
        const cbor_item_t *authDataItem = cborMember(object.get(), QStringLiteral("authData"));
        if (!fmt || cborText(fmt) != QStringLiteral("none"))
            throw Refusal{QStringLiteral("only the \"none\" attestation is accepted")};
        if (!statement || !cbor_isa_map(statement) || cbor_map_size(statement) != 0)
            throw Refusal{QStringLiteral("a \"none\" attestation has an empty statement")};
        const std::optional<QByteArray> authData = authDataItem ? cborBytes(authDataItem) : std::nullopt;
        if (!authData)
            throw Refusal{QStringLiteral("authData is missing")};

        const AuthenticatorHead head = readHead(*authData, state.rpId);
        if (!(head.flags & kAttestedData))
            throw Refusal{QStringLiteral("no attested credential data")};
        // AAGUID (16) and the id's length (2) follow the head.
        if (authData->size() < 37 + 18)
            throw Refusal{QStringLiteral("attested credential data is too short")};
        // The head ends at offset 37, the AAGUID fills 37 to 52, the length sits in 53 and 54, and
        // the id starts at 55. Length bytes 00 10 give 16, so the key then starts at 71.
        const int idLength = (quint8(authData->at(53)) << 8) | quint8(authData->at(54));
        if (authData->size() < 55 + idLength)
            throw Refusal{QStringLiteral("attested credential data is too short")};
        if (authData->mid(55, idLength) != id)
            throw Refusal{QStringLiteral("credential id differs from the attested one")};

        Credential credential;
        credential.id = id;
        credential.userId = state.account.userId;
        credential.signCount = head.signCount;
        const QByteArray keyBytes = authData->mid(55 + idLength);
        size_t keyLength = 0;
        // No length field precedes the key; decoding one CBOR item from here is what tells where
        // it ends.
        const CborItem key = loadCbor(keyBytes, &keyLength);
        if (!key)
            throw Refusal{QStringLiteral("credential public key is not CBOR")};
        // Only the extension flag allows more data behind the key. Those bytes are not examined,
        // and coseKey is cut to the key alone.
        if (keyLength != size_t(keyBytes.size()) && !(head.flags & kExtensionData))
            throw Refusal{QStringLiteral("unexpected bytes after the credential public key")};
        credential.coseKey = keyBytes.left(qsizetype(keyLength));
        readCoseKey(key.get(), credential);

        // Keeps ids unique in the list, which lets login look a credential up by its id alone.
        for (const Credential &known : std::as_const(state.credentials)) {
            if (known.id == id)
                throw Refusal{QStringLiteral("credential already registered")};
        }
        state.credentials.append(credential);
        state.lastRefusal.clear();
        return FakeAnswer::json(200, R"({"verified":true})");
    } catch (const Refusal &refusal) {
        return refused(state, refusal, "verified");
    }
}

// Asks for no session, since signing in is what hands one out.
FakeAnswer loginOptions(State &state)
{
    const QByteArray challenge = newChallenge();
    state.loginChallenges.append(challenge);
    return FakeAnswer::json(200, compact({{"challenge", QString::fromLatin1(base64Url(challenge))},
                                          {"rpId", state.rpId},
                                          {"timeout", 60000},
                                          {"userVerification", "preferred"}}));
}

// Decodes all four response fields before the challenge is looked at, so a request that lacks one,
// even userHandle, is refused with its challenge still open. The stored counter moves only after
// the last check has passed.
FakeAnswer login(State &state, const FakeRequest &request)
{
    try {
        const QJsonValue credentialValue = request.json().value(QStringLiteral("credential"));
        if (!credentialValue.isObject())
            throw Refusal{QStringLiteral("credential is missing")};
        const QJsonObject body = credentialValue.toObject();
        const QByteArray id = credentialId(body);
        const QJsonObject response = body.value(QStringLiteral("response")).toObject();
        const QByteArray clientData = fromBase64Url(response.value(QStringLiteral("clientDataJSON")),
                                                    QStringLiteral("clientDataJSON"));
        const QByteArray authData = fromBase64Url(response.value(QStringLiteral("authenticatorData")),
                                                  QStringLiteral("authenticatorData"));
        const QByteArray signature = fromBase64Url(response.value(QStringLiteral("signature")),
                                                   QStringLiteral("signature"));
        const QByteArray userHandle = fromBase64Url(response.value(QStringLiteral("userHandle")),
                                                    QStringLiteral("userHandle"));

        // Points into the list so that the counter can be updated below; nothing may add to or
        // remove from state.credentials while it is in use.
        Credential *credential = nullptr;
        for (Credential &known : state.credentials) {
            if (known.id == id)
                credential = &known;
        }
        // The challenge is used up even when the credential is unknown.
        checkClientData(clientData, QStringLiteral("webauthn.get"), state.loginChallenges, state.rpId);
        if (!credential)
            throw Refusal{QStringLiteral("unknown credential")};
        const AuthenticatorHead head = readHead(authData, state.rpId);
        // The signed message is the authenticator data followed by the hash of the client data
        // bytes exactly as received; JSON written out again could hash differently.
        if (!verifyEs256(*credential, authData + sha256(clientData), signature))
            throw Refusal{QStringLiteral("bad signature")};
        if (userHandle != credential->userId)
            throw Refusal{QStringLiteral("user handle does not match the credential")};
        // A counter, once used, must grow: anything else suggests a cloned key.
        if ((head.signCount != 0 || credential->signCount != 0) && head.signCount <= credential->signCount)
            throw Refusal{QStringLiteral("signature counter did not grow")};
        // Two zero counters pass, for authenticators that do not count. With 5 stored, 6 is
        // accepted and becomes the new value, while 5 or 0 is refused.
        credential->signCount = head.signCount;
        ++credential->signIns;
        state.lastRefusal.clear();

        const Account &account = state.account;
        // The token is percent-encoded for the cookie, so a `;` in it becomes %3B and cannot end
        // the value. requireSession compares the token unencoded.
        return FakeAnswer::json(200,
                                compact(
                                    {{"success", true}, {"customer_id", account.customerId}, {"email", account.email}}))
            .header("Set-Cookie", "kestrova_session=" + QUrl::toPercentEncoding(account.sessionToken)
                                      + "; Path=/; HttpOnly; Secure; SameSite=Lax");
    } catch (const Refusal &refusal) {
        return refused(state, refusal, "success");
    }
}

}  // namespace

FakePasskeyServer::FakePasskeyServer(FakeConsole &console, QString rpId)
    : FakePasskeyServer(console, std::move(rpId), Account())
{}

FakePasskeyServer::FakePasskeyServer(FakeConsole &console, QString rpId, Account account)
    : m_console(console)
    , m_state(std::make_shared<State>())
{
    m_state->rpId = std::move(rpId);
    m_state->account = std::move(account);
    install();
}

FakePasskeyServer::~FakePasskeyServer() = default;

void FakePasskeyServer::install()
{
    // The handlers hold the shared state and not `this`, because the routes belong to the console
    // and can go on answering after the server object is gone. on() replaces a route's steps, so a
    // second server on the same console takes over all four routes.
    const std::shared_ptr<State> state = m_state;
    m_console.on("POST", "/api/passkey/register-options").handle([state](const FakeRequest &request) {
        return registerOptions(*state, request);
    });
    m_console.on("POST", "/api/passkey/register").handle([state](const FakeRequest &request) {
        return registerCredential(*state, request);
    });
    m_console.on("POST", "/api/passkey/login-options").handle([state](const FakeRequest &) {
        return loginOptions(*state);
    });
    m_console.on("POST", "/api/passkey/login").handle([state](const FakeRequest &request) {
        return login(*state, request);
    });
}

const QString &FakePasskeyServer::rpId() const
{
    return m_state->rpId;
}
QString FakePasskeyServer::origin() const
{
    return QStringLiteral("https://") + m_state->rpId;
}
const FakePasskeyServer::Account &FakePasskeyServer::account() const
{
    return m_state->account;
}
// Takes effect with the next request, as the handlers read the state each time. Credentials
// already registered keep the userId they were made with, and login compares the user handle with
// that one.
void FakePasskeyServer::setAccount(Account account)
{
    m_state->account = std::move(account);
}
// A live view: a later registration or login changes the list behind the reference, so copy it to
// compare before and after.
const QList<FakePasskeyServer::Credential> &FakePasskeyServer::credentials() const
{
    return m_state->credentials;
}
// Open challenges stay open, and a forgotten id may be registered again.
void FakePasskeyServer::forgetCredentials()
{
    m_state->credentials.clear();
}
QList<QByteArray> FakePasskeyServer::openRegisterChallenges() const
{
    return m_state->registerChallenges;
}
QList<QByteArray> FakePasskeyServer::openLoginChallenges() const
{
    return m_state->loginChallenges;
}
// Empty after a successful registration or login. Options requests do not touch it, not even one
// answered with 401.
const QString &FakePasskeyServer::lastRefusal() const
{
    return m_state->lastRefusal;
}
