/*
 * Exercises PlatformAuthenticator from the outside: passkeys are registered, used to sign in, and
 * the resulting bytes are read back with libcbor and OpenSSL instead of the authenticator's own
 * code. A registration passes through parseAttestation, parseAuthData and publicKeyFrom, and the
 * key that comes out has to verify the signature of a later assertion. The fixture tests run on an
 * in-memory store, so they can inspect entries, inject failures and plant damaged content; the two
 * keychain tests need a D-Bus session bus and skip themselves without it. A sign-in is answered
 * either by a callback set through setChooser or by driving the real dialog. In the second case
 * the request is held in a Pending, so that it stays open while the test finds and clicks the
 * window.
 */
#include "PlatformTestHelpers.h"

#include "base/UuidText.h"
#include "platform/KeychainSecretStore.h"
#include "platform/PlatformAuthenticator.h"
#include "fake/MemorySecretStore.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <cbor.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

using namespace platform_test;
using Op = MemorySecretStore::Operation;

namespace {

// --- reading what the authenticator produced, independently of how it wrote it

struct CborDeleter {
    // cbor_decref takes the address of a pointer and may set it to null, so it gets the
    // parameter's own copy. unique_ptr does not call its deleter for null, which covers a failed
    // load.
    void operator()(cbor_item_t *item) const { cbor_decref(&item); }
};
using CborItem = std::unique_ptr<cbor_item_t, CborDeleter>;

// One whole CBOR item; null unless the bytes hold exactly one.
CborItem loadCbor(const QByteArray &bytes)
{
    cbor_load_result result;
    // The item is owned from the moment it is loaded, so the early return below releases an item
    // that parsed but was followed by more bytes.
    CborItem item(cbor_load(reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()), &result));
    // cbor_load is content with a valid item at the start of the buffer, so the length has to be
    // compared separately. One integer byte followed by a stray byte gives read 1 against size 2
    // and is refused.
    if (result.error.code != CBOR_ERR_NONE || result.read != size_t(bytes.size()))
        return nullptr;
    return item;
}

// Copies the content out, so the result stays valid after the CBOR tree is released. A value of
// another type gives an empty array, which then fails the caller's comparison of size or content.
QByteArray cborBytes(const cbor_item_t *item)
{
    // An indefinite-length string is kept as a list of chunks, not as one buffer, so its handle
    // could not be copied as plain bytes below.
    if (!cbor_isa_bytestring(item) || !cbor_bytestring_is_definite(item))
        return {};
    return QByteArray(reinterpret_cast<const char *>(cbor_bytestring_handle(item)),
                      qsizetype(cbor_bytestring_length(item)));
}

// Follows the same rule as cborBytes: a wrong type or a chunked string reads as empty, so as a map
// key it matches none of the names parseAttestation looks for.
QString cborText(const cbor_item_t *item)
{
    if (!cbor_isa_string(item) || !cbor_string_is_definite(item))
        return {};
    return QString::fromUtf8(reinterpret_cast<const char *>(cbor_string_handle(item)),
                             qsizetype(cbor_string_length(item)));
}

// Reads both CBOR integer kinds into one signed value and gives nullopt for any other type, which
// lets parseAuthData use it as a type test as well.
std::optional<qint64> cborInt(const cbor_item_t *item)
{
    if (cbor_isa_uint(item))
        return qint64(cbor_get_int(item));
    // CBOR stores a negative number n as -1 - n. The algorithm -7 is therefore stored as 6, and -1
    // - 6 gives -7 back.
    if (cbor_isa_negint(item))
        return -1 - qint64(cbor_get_int(item));
    return std::nullopt;
}

// Holds a COSE key split by value type: integer parameters by label in numbers, the two
// coordinates as bytes. The entries count is taken from the encoded map itself, so it also reveals
// parameters that found no place in the other fields.
struct CoseKey {
    QMap<qint64, qint64> numbers;
    QByteArray x, y;
    int entries = 0;
};

// The fixed part of authenticator data, plus the credential fields that stay empty unless attested
// data was asked for. The preset signCount differs from the 0 the tests expect, so an unread
// counter could not pass for a real one.
struct AttestedData {
    QByteArray rpIdHash;
    quint8 flags = 0;
    quint32 signCount = 0xffffffff;
    QByteArray aaguid;
    QByteArray credentialId;
    CoseKey key;
};

// Splits authenticator data; with attested credential data when `attested`.
std::optional<AttestedData> parseAuthData(const QByteArray &data, bool attested)
{
    // The fixed part is 32 bytes of relying party hash, 1 byte of flags and 4 bytes of counter, 37
    // in all. The at() calls below depend on this check.
    if (data.size() < 37)
        return std::nullopt;
    AttestedData out;
    out.rpIdHash = data.left(32);
    out.flags = quint8(data.at(32));
    // The counter is big-endian. Each byte goes through quint8 first, because a plain char may be
    // signed and a byte such as 0x80 would otherwise spread its sign bit over the higher bytes.
    out.signCount = (quint32(quint8(data.at(33))) << 24) | (quint32(quint8(data.at(34))) << 16)
                    | (quint32(quint8(data.at(35))) << 8) | quint32(quint8(data.at(36)));
    // Without attested data the length has to be exactly 37, so an assertion that carries extra
    // bytes is refused instead of being read in part.
    if (!attested)
        return data.size() == 37 ? std::optional(out) : std::nullopt;
    // Another 18 bytes follow: 16 for the aaguid at offset 37 and 2 for the id length at offset
    // 53. Only then are bytes 53 and 54 there to be read.
    if (data.size() < 37 + 18)
        return std::nullopt;
    out.aaguid = data.mid(37, 16);
    // The length is big-endian too: bytes 0x00 0x20 mean a 32-byte id at offset 55, with the key
    // starting at 87. A length beyond the end leaves nothing for the key, so loadCbor gives null
    // and the data is refused below.
    const int idLength = (quint8(data.at(53)) << 8) | quint8(data.at(54));
    out.credentialId = data.mid(55, idLength);
    const CborItem cose = loadCbor(data.mid(55 + idLength));  // the key must end the data
    if (!cose || !cbor_isa_map(cose.get()))
        return std::nullopt;
    const cbor_pair *pairs = cbor_map_handle(cose.get());
    out.key.entries = int(cbor_map_size(cose.get()));
    // Sorts the map by label, in whatever order the entries were written. A value under another
    // label that is not an integer is left out of numbers but is still counted in entries, so a
    // test that checks both will notice it.
    for (size_t i = 0; i < cbor_map_size(cose.get()); ++i) {
        const auto label = cborInt(pairs[i].key);
        if (!label)
            return std::nullopt;
        // In a COSE elliptic curve key, label -2 is the x coordinate and -3 the y coordinate; both
        // are byte strings.
        if (*label == -2)
            out.key.x = cborBytes(pairs[i].value);
        else if (*label == -3)
            out.key.y = cborBytes(pairs[i].value);
        else if (const auto value = cborInt(pairs[i].value))
            out.key.numbers.insert(*label, *value);
    }
    return out;
}

// attStmtEntries starts at -1 to keep a missing or wrongly typed statement apart from the empty
// map that the format "none" calls for, which counts 0.
struct AttestationObject {
    QString fmt;
    int attStmtEntries = -1;
    QByteArray authData;
};

// Reads the outer map of an attestation object and leaves authData undivided for parseAuthData.
// Unreadable bytes or a wrong entry count give nullopt.
std::optional<AttestationObject> parseAttestation(const QByteArray &bytes)
{
    const CborItem root = loadCbor(bytes);
    if (!root || !cbor_isa_map(root.get()) || cbor_map_size(root.get()) != 3)
        return std::nullopt;
    AttestationObject out;
    const cbor_pair *pairs = cbor_map_handle(root.get());
    // Fields are matched by name, so their order does not matter. As the map has exactly three
    // entries, an unknown or repeated name means that one of the fields keeps its default, and the
    // caller's expectations catch that.
    for (size_t i = 0; i < 3; ++i) {
        const QString key = cborText(pairs[i].key);
        if (key == QLatin1String("fmt"))
            out.fmt = cborText(pairs[i].value);
        else if (key == QLatin1String("attStmt") && cbor_isa_map(pairs[i].value))
            out.attStmtEntries = int(cbor_map_size(pairs[i].value));
        else if (key == QLatin1String("authData"))
            out.authData = cborBytes(pairs[i].value);
    }
    return out;
}

using PublicKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Turns the two coordinates into an OpenSSL key by importing them as an uncompressed point: the
// byte 0x04, then x, then y, 65 bytes for 32-byte coordinates. Callers read a null result as a key
// that could not be imported.
PublicKey publicKeyFrom(const CoseKey &cose)
{
    PublicKey none(nullptr, EVP_PKEY_free);
    const QByteArray point = QByteArray(1, '\x04') + cose.x + cose.y;
    OSSL_PARAM_BLD *build = OSSL_PARAM_BLD_new();
    // The length 0 tells OpenSSL to measure the string itself; prime256v1 is its name for P-256.
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    // The builder keeps a pointer to these bytes and copies them in OSSL_PARAM_BLD_to_param, so
    // point has to stay alive and unchanged until then.
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.constData(), size_t(point.size()));
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY *key = nullptr;
    if (context && EVP_PKEY_fromdata_init(context) == 1)
        EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params);
    // The imported key holds its own data, so the context, the parameters and the builder can go.
    // These calls accept null, so they also serve the path on which no context was created.
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    return PublicKey(key, EVP_PKEY_free);
}

// Checks an ECDSA signature with SHA-256. The message is passed unhashed because OpenSSL hashes it
// here. A null key gives false, so callers can hand in the result of a failed parse.
bool verifies(EVP_PKEY *key, const QByteArray &message, const QByteArray &signature)
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    // OpenSSL reports a mismatch as 0 and some errors as negative numbers, so both calls are
    // compared with 1 and not merely tested for being non-zero.
    const bool ok = key && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1
                    && EVP_DigestVerify(context, reinterpret_cast<const unsigned char *>(signature.constData()),
                                        size_t(signature.size()),
                                        reinterpret_cast<const unsigned char *>(message.constData()),
                                        size_t(message.size()))
                           == 1;
    EVP_MD_CTX_free(context);
    return ok;
}

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Encodes with the URL alphabet and without padding, the form WebAuthn uses for the challenge in
// client data. The bytes fb ff fe become "-__-", where plain base64 would give "+//+".
QByteArray b64url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Every form in which the private key of a stored passkey could leak into a file.
QList<QByteArray> keyMaterialForms(const QByteArray &storedEntry)
{
    // The stored entry is JSON whose privateKey field holds a PKCS#8 key in base64url. It is
    // decoded first, because the raw bytes are the starting point for all the other forms.
    const QJsonObject entry = QJsonDocument::fromJson(storedEntry).object();
    const QByteArray der = QByteArray::fromBase64(entry.value(QStringLiteral("privateKey")).toString().toLatin1(),
                                                  QByteArray::Base64UrlEncoding);
    // Four forms of the whole encoded key come first. The bare scalar is searched for separately
    // below, since a file could hold it without the PKCS#8 wrapping around it.
    QList<QByteArray> forms{der, der.toBase64(), b64url(der), der.toHex()};
    const auto *cursor = reinterpret_cast<const unsigned char *>(der.constData());
    PKCS8_PRIV_KEY_INFO *info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, long(der.size()));
    EVP_PKEY *key = info ? EVP_PKCS82PKEY(info) : nullptr;
    BIGNUM *d = nullptr;
    if (key && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1) {
        // BN_bn2binpad fills up with leading zeros to 32 bytes. A scalar whose top byte is zero
        // would otherwise come out shorter, and its base64 forms would differ from those of the
        // full-width value.
        QByteArray scalar(32, '\0');
        BN_bn2binpad(d, reinterpret_cast<unsigned char *>(scalar.data()), 32);
        forms << scalar << scalar.toHex() << scalar.toHex().toUpper() << scalar.toBase64() << b64url(scalar);
        BN_free(d);
    }
    EVP_PKEY_free(key);
    PKCS8_PRIV_KEY_INFO_free(info);
    // Four forms of the encoded key and five of the scalar make 9. If the key could not be read
    // there would be just 4, and a search that finds nothing would then prove little, so the count
    // is checked here.
    EXPECT_EQ(forms.size(), 9) << "the stored entry holds no readable P-256 private key";
    return forms;
}

// --- driving the chooser window

PasskeyChooserDialog *openChooser()
{
    // Waits for the window, since a request may open it only after some turns of the event loop.
    // It returns null if none appears in time, so callers assert on the result before using it.
    PasskeyChooserDialog *found = nullptr;
    waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("passkeyChooser") && w->isVisible())
                found = qobject_cast<PasskeyChooserDialog *>(w);
        }
        return found != nullptr;
    });
    return found;
}

// Looks once, without waiting. Tests that expect the window to go wrap this in waitUntil, because
// the request may finish before the window is hidden.
bool chooserVisible()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("passkeyChooser") && w->isVisible())
            return true;
    }
    return false;
}

QStringList listedNames(PasskeyChooserDialog *dialog)
{
    QStringList names;
    auto *list = dialog->findChild<QListWidget *>(QStringLiteral("passkeyList"));
    // A dialog without the list gives an empty result instead of a crash, and the caller's
    // comparison of names then fails with a readable message.
    for (int i = 0; list && i < list->count(); ++i)
        names.append(list->item(i)->text());
    return names;
}

void pickRow(PasskeyChooserDialog *dialog, int row)
{
    // ASSERT_TRUE returns from the enclosing function, so it needs one that returns void. It
    // leaves this helper only; the calling test goes on and fails at its own checks.
    auto *list = dialog->findChild<QListWidget *>(QStringLiteral("passkeyList"));
    ASSERT_TRUE(list);
    // visualItemRect is given in the coordinates of the list's viewport, so the click has to be
    // sent to the viewport and not to the list widget around it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("passkeyContinue")), Qt::LeftButton);
}

// --- a keyring that locks

// A secret store whose keyring can be locked. Every operation on a locked keyring asks
// the user to unlock it (counted), and the user declines: a read then answers like a
// missing entry (the Secret Service's libraries do exactly that), a write fails.
class LockableStore final : public SecretStore {
public:
    // The inner store is shared with the test, which can still look at the entries directly while
    // this wrapper refuses access.
    explicit LockableStore(std::shared_ptr<MemorySecretStore> inner)
        : m_inner(std::move(inner))
    {}

    QCoro::Task<std::optional<QByteArray>> readSecret(QString service, QString account) override
    {
        // Each refused operation counts as a prompt of its own. A request that went on to a second
        // operation after the first refusal would show as 2, and that is what the tests look for.
        if (locked) {
            ++unlockPrompts;
            co_return std::nullopt;
        }
        co_return co_await m_inner->readSecret(service, account);
    }
    QCoro::Task<> writeSecret(QString service, QString account, QByteArray secret) override
    {
        if (locked) {
            ++unlockPrompts;
            throw SecretStoreError(SecretStoreError::Kind::accessDenied, QStringLiteral("Dismissed"));
        }
        co_await m_inner->writeSecret(service, account, secret);
    }
    QCoro::Task<> deleteSecret(QString service, QString account) override
    {
        if (locked) {
            ++unlockPrompts;
            throw SecretStoreError(SecretStoreError::Kind::accessDenied, QStringLiteral("Dismissed"));
        }
        co_await m_inner->deleteSecret(service, account);
    }

    // Public so that a test can lock the keyring between requests or in the middle of one. The
    // lock check installed by the test reads this same flag.
    bool locked = false;
    int unlockPrompts = 0;

private:
    std::shared_ptr<MemorySecretStore> m_inner;
};

// --- fixture

class PlatformAuthenticatorTest : public ::testing::Test {
protected:
    // The authenticator goes first, which ends a chooser it still has open. Any dialog left over
    // is then deleted, or openChooser in the next test could find the old one. topLevelWidgets
    // returns a copy of the list, so deleting inside the loop does not disturb it.
    void TearDown() override
    {
        authenticator.reset();
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("passkeyChooser"))
                delete w;
        }
    }

    // The default is a call to the free function because a default argument cannot use the member
    // rp. Tests that want the same user twice have to pass the same userId and the same relying
    // party.
    PasskeyRegistrationCredential enroll(const QString &userName, const QByteArray &userId,
                                         const QString &relyingParty = passkeyRelyingPartyId())
    {
        return runSync(authenticator->requestRegistration(relyingParty, "registration-challenge", userName, userId));
    }

    // The credential's public key, read from its attestation.
    PublicKey publicKeyOf(const PasskeyRegistrationCredential &credential)
    {
        // Each step copes with the failure of the one before it: no attestation becomes empty
        // bytes, those parse to nullopt, and the result is a null key, which verifies answers with
        // false.
        const auto attestation = parseAttestation(credential.rawAttestationObject.value_or(QByteArray()));
        const auto data = attestation ? parseAuthData(attestation->authData, true) : std::nullopt;
        return data ? publicKeyFrom(data->key) : PublicKey(nullptr, EVP_PKEY_free);
    }

    // Answers the chooser with `pick` and records what it was offered.
    void chooseWith(std::optional<int> pick)
    {
        // Replaces the dialog, so a request can run to its end without a window. A pick of nullopt
        // stands for a user who declines. The call counter carries on across calls of chooseWith;
        // a test that needs it at zero resets it.
        authenticator->setChooser(
            [this, pick](QString rpId, QList<PasskeyChoice> choices) -> QCoro::Task<std::optional<int>> {
                ++chooserCalls;
                offeredRp = rpId;
                offered = choices;
                co_return pick;
            });
    }

    // Declared before authenticator because members are initialised in order and the authenticator
    // is built from it. Sharing the store lets tests look at what was written and inject failures.
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    std::unique_ptr<PlatformAuthenticator> authenticator = std::make_unique<PlatformAuthenticator>(store);
    const QString service = PlatformAuthenticator::defaultService();
    const QString rp = passkeyRelyingPartyId();
    int chooserCalls = 0;
    QString offeredRp;
    QList<PasskeyChoice> offered;
};

}  // namespace

TEST_F(PlatformAuthenticatorTest, RelyingPartyIsTheBuildSetting)
{
    EXPECT_EQ(rp, QStringLiteral(KESTROVA_PASSKEY_RP_ID));
    EXPECT_FALSE(rp.isEmpty());
}

TEST_F(PlatformAuthenticatorTest, RegistrationAttestsAKeyThatVerifiesTheChosenAssertion)
{
    // The bytes 0xfe and 0xff cannot occur in UTF-8, so a user id that was passed through text
    // somewhere would come back changed in the assertion.
    const QByteArray userId("\x01\x02\xfe\xff user-handle", 15);
    // Chosen to tell the encodings apart: the first three bytes encode to "-__-" instead of
    // "+//+", and 19 bytes leave a remainder of 1 after division by 3, so padded base64 would end
    // in "==".
    const QByteArray challenge("\xfb\xff\xfe challenge bytes", 19);
    const auto registration = runSync(
        authenticator->requestRegistration(rp, challenge, QStringLiteral("ada@example.com"), userId));

    EXPECT_EQ(registration.credentialId.size(), 32);
    const auto client = QJsonDocument::fromJson(registration.rawClientDataJSON).object();
    EXPECT_EQ(client.value("type").toString(), QStringLiteral("webauthn.create"));
    EXPECT_EQ(client.value("challenge").toString().toLatin1(), b64url(challenge));
    EXPECT_FALSE(client.value("challenge").toString().contains(QLatin1Char('=')));
    EXPECT_EQ(client.value("origin").toString(), QStringLiteral("https://") + rp);
    // Checks the raw bytes, because the order of members is lost once parsed: QJsonObject keeps
    // its keys sorted and would put challenge before type.
    EXPECT_TRUE(registration.rawClientDataJSON.startsWith("{\"type\":\"webauthn.create\",\"challenge\":"));

    ASSERT_TRUE(registration.rawAttestationObject);
    const auto attestation = parseAttestation(*registration.rawAttestationObject);
    ASSERT_TRUE(attestation);
    EXPECT_EQ(attestation->fmt, QStringLiteral("none"));
    EXPECT_EQ(attestation->attStmtEntries, 0);
    const auto attested = parseAuthData(attestation->authData, true);
    ASSERT_TRUE(attested);
    EXPECT_EQ(attested->rpIdHash, sha256(rp.toUtf8()));
    // As bits this is 0x01 + 0x04 + 0x40. The sign-in further down expects 0x05, since it carries
    // no credential data.
    EXPECT_EQ(attested->flags, 0x45);  // user present, user verified, attested credential data
    EXPECT_EQ(attested->signCount, 0u);
    EXPECT_EQ(attested->aaguid, QByteArray(16, '\0'));
    EXPECT_EQ(attested->credentialId, registration.credentialId);
    // Three integers and two coordinates make 5, so the key may hold no further parameter.
    EXPECT_EQ(attested->key.entries, 5);
    // In COSE terms: key type 2 is an elliptic curve key with two coordinates, algorithm -7 is
    // ES256, and curve 1 is P-256.
    EXPECT_EQ(attested->key.numbers, (QMap<qint64, qint64>{{1, 2}, {3, -7}, {-1, 1}}));
    EXPECT_EQ(attested->key.x.size(), 32);
    EXPECT_EQ(attested->key.y.size(), 32);
    const PublicKey publicKey = publicKeyFrom(attested->key);
    ASSERT_TRUE(publicKey) << "the COSE key is no point on P-256";

    // The user picks the passkey in the chooser window.
    const QByteArray signInChallenge("sign-in challenge");
    // The request has to stay open while the window is driven, so it is held in a Pending and its
    // result is collected after the click.
    Pending<PasskeyAssertionCredential> request(authenticator->requestAssertion(rp, signInChallenge));
    PasskeyChooserDialog *dialog = openChooser();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(listedNames(dialog), QStringList{QStringLiteral("ada@example.com")});
    // No row is clicked first: the single passkey is already selected, so Continue is enough.
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("passkeyContinue")), Qt::LeftButton);
    const PasskeyAssertionCredential assertion = request.result();
    EXPECT_TRUE(waitUntil([] { return !chooserVisible(); }));

    EXPECT_EQ(assertion.credentialId, registration.credentialId);
    EXPECT_EQ(assertion.userId, userId);
    // Passing false makes the parser insist on exactly 37 bytes, which shows that no credential
    // data is attached to an assertion.
    const auto data = parseAuthData(assertion.rawAuthenticatorData, false);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->rpIdHash, sha256(rp.toUtf8()));
    EXPECT_EQ(data->flags, 0x05);  // user present, user verified
    EXPECT_EQ(data->signCount, 0u);
    const auto getClient = QJsonDocument::fromJson(assertion.rawClientDataJSON).object();
    EXPECT_EQ(getClient.value("type").toString(), QStringLiteral("webauthn.get"));
    EXPECT_EQ(getClient.value("challenge").toString().toLatin1(), b64url(signInChallenge));
    EXPECT_EQ(getClient.value("origin").toString(), QStringLiteral("https://") + rp);

    // WebAuthn signs the authenticator data followed by the SHA-256 of the client data. The
    // concatenation is hashed once more as part of the signature check itself.
    const QByteArray signedBytes = assertion.rawAuthenticatorData + sha256(assertion.rawClientDataJSON);
    EXPECT_TRUE(verifies(publicKey.get(), signedBytes, assertion.signature));
    // The counterpart to the line above: one added byte has to break the signature, which shows
    // that the check is able to fail.
    EXPECT_FALSE(verifies(publicKey.get(), signedBytes + "x", assertion.signature));

    // Kept in the secret store only: one entry for the key, one for the index.
    EXPECT_EQ(store->accounts(service), (QStringList{PlatformAuthenticator::credentialAccount(registration.credentialId),
                                                     PlatformAuthenticator::indexAccount()}));
    // The entry is read back from the store so that the search below looks for the key really in
    // use, in each form keyMaterialForms derives from it.
    const auto entry = store->entry(service, PlatformAuthenticator::credentialAccount(registration.credentialId));
    ASSERT_TRUE(entry);
    EXPECT_EQ(filesContaining(appFolders(), keyMaterialForms(*entry)), QStringList());
}

TEST_F(PlatformAuthenticatorTest, ChooserOffersOnlyTheRelyingPartysPasskeysAndSignsWithThePickedOne)
{
    const auto ada = enroll(QStringLiteral("ada@example.com"), "user-ada");
    // Uses the same user id as the first passkey but another relying party. Since ada is still
    // listed below, replacing an older passkey applies within one relying party only.
    const auto elsewhere = enroll(QStringLiteral("ada@elsewhere.example"), "user-ada",
                                  QStringLiteral("elsewhere.example"));
    const auto bob = enroll(QStringLiteral("bob@example.com"), "user-bob");

    Pending<PasskeyAssertionCredential> request(authenticator->requestAssertion(rp, "challenge"));
    PasskeyChooserDialog *dialog = openChooser();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(listedNames(dialog), (QStringList{QStringLiteral("ada@example.com"), QStringLiteral("bob@example.com")}));
    // Row 1 is not the preselected one, so the result depends on the click and not on the default
    // choice.
    pickRow(dialog, 1);
    const auto assertion = request.result();

    EXPECT_EQ(assertion.credentialId, bob.credentialId);
    EXPECT_EQ(assertion.userId, QByteArray("user-bob"));
    const QByteArray signedBytes = assertion.rawAuthenticatorData + sha256(assertion.rawClientDataJSON);
    EXPECT_TRUE(verifies(publicKeyOf(bob).get(), signedBytes, assertion.signature));
    // Both keys belong to the same relying party, so this shows that the signature comes from the
    // picked key and that the credential id is not merely a label on it.
    EXPECT_FALSE(verifies(publicKeyOf(ada).get(), signedBytes, assertion.signature));

    // The other site's passkey answers only for that site.
    chooseWith(0);
    // Index 0 is the one passkey stored for that relying party. The first 32 bytes of the
    // authenticator data are the hash of its id, which ties the signature to that site.
    const auto there = runSync(authenticator->requestAssertion(QStringLiteral("elsewhere.example"), "challenge"));
    EXPECT_EQ(there.credentialId, elsewhere.credentialId);
    EXPECT_EQ(there.rawAuthenticatorData.left(32), sha256("elsewhere.example"));
}

TEST_F(PlatformAuthenticatorTest, TheTypedAddressesPasskeyComesFirstAndIsChosenAlready)
{
    const auto ada = enroll(QStringLiteral("ada@example.com"), "user-ada");
    // The same address at another site, stored before the local one. It must not turn up in the
    // expected orders, even when exactly this address is typed.
    enroll(QStringLiteral("bob@example.com"), "user-bob", QStringLiteral("elsewhere.example"));
    const auto bob = enroll(QStringLiteral("bob@example.com"), "user-bob");
    const auto carol = enroll(QStringLiteral("carol@example.com"), "user-carol");

    struct Case {
        const char *name;
        QString typed;
        QList<QByteArray> order;
        int preselected;  // -1: none
    };
    // The stored order is ada, bob, carol. A match moves to the front and the rest keep their
    // order: typing bob gives bob, ada, carol. Matching ignores case and surrounding spaces. An
    // address that matches nothing leaves the order alone but clears the selection, so a passkey
    // of another account is not one key press away.
    const Case cases[] = {
        {"nothing typed: as stored, the first chosen",
         QString(),
         {ada.credentialId, bob.credentialId, carol.credentialId},
         0},
        {"the typed address's own first",
         QStringLiteral("bob@example.com"),
         {bob.credentialId, ada.credentialId, carol.credentialId},
         0},
        {"typed in another case and with spaces",
         QStringLiteral(" Carol@Example.COM "),
         {carol.credentialId, ada.credentialId, bob.credentialId},
         0},
        {"an address without a passkey here: nothing chosen for the user",
         QStringLiteral("dan@example.com"),
         {ada.credentialId, bob.credentialId, carol.credentialId},
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Picks the first offered entry in each case, so the expected credential is the front of
        // the expected order. A callback may pick an entry even when none is preselected.
        chooseWith(0);
        const auto assertion = runSync(authenticator->requestAssertion(rp, "challenge", c.typed));
        QList<QByteArray> order;
        int preselected = -1;
        // Records the order and the position of the preselected entry. The inner check fails on a
        // second one, which a single index could not show.
        for (int i = 0; i < offered.size(); ++i) {
            order.append(offered.at(i).credentialId);
            if (offered.at(i).preselected) {
                EXPECT_EQ(preselected, -1) << "more than one chosen";
                preselected = i;
            }
        }
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(preselected, c.preselected);
        // The row picked is the passkey that signs.
        EXPECT_EQ(assertion.credentialId, c.order.front());
    }

    // The window shows the order and the choice; with none, Continue waits for one.
    for (const auto &[typed, selected] :
         {std::pair{QStringLiteral("carol@example.com"), 0}, std::pair{QStringLiteral("dan@example.com"), -1}}) {
        // An empty callback takes the scripted chooser out again, so the request opens the real
        // window.
        authenticator->setChooser({});
        Pending<PasskeyAssertionCredential> request(authenticator->requestAssertion(rp, "challenge", typed));
        PasskeyChooserDialog *dialog = openChooser();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->selectedIndex(), selected);
        EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("passkeyContinue"))->isEnabled(), selected >= 0);
        if (selected >= 0) {
            EXPECT_EQ(listedNames(dialog).front(), QStringLiteral("carol@example.com"));
            // Return confirms the preselected row without any click, so the front entry has to be
            // the one that signs.
            QTest::keyClick(dialog, Qt::Key_Return);
            EXPECT_EQ(request.result().credentialId, carol.credentialId);
        } else {
            // With nothing selected there is nothing to confirm, so the request is ended by
            // dismissing the window.
            dialog->reject();
            EXPECT_THROW(request.result(), PasskeyError);
        }
    }
}

TEST_F(PlatformAuthenticatorTest, TheDoubleClickThatOpenedTheChooserPicksNoPasskey)
{
    const auto ada = enroll(QStringLiteral("ada@example.com"), "user-ada");
    // Where the second click of a double-click may land when the window opens under
    // the pointer between the two clicks.
    const std::pair<const char *, std::function<QWidget *(PasskeyChooserDialog *, QPoint *)>> targets[] = {
        {"the chosen row",
         [](PasskeyChooserDialog *d, QPoint *at) -> QWidget * {
             // The position is in viewport coordinates, so the viewport is returned as the widget
             // that gets the event.
             auto *list = d->findChild<QListWidget *>(QStringLiteral("passkeyList"));
             *at = list->visualItemRect(list->item(0)).center();
             return list->viewport();
         }},
        {"Continue",
         [](PasskeyChooserDialog *d, QPoint *at) -> QWidget * {
             auto *button = d->findChild<QPushButton *>(QStringLiteral("passkeyContinue"));
             *at = button->rect().center();
             return button;
         }},
    };
    for (const auto &[name, target] : targets) {
        SCOPED_TRACE(name);
        Pending<PasskeyAssertionCredential> request(authenticator->requestAssertion(rp, "challenge"));
        PasskeyChooserDialog *dialog = openChooser();
        ASSERT_TRUE(dialog);
        // Needed for the test to mean anything: with row 0 already selected, a stray click on
        // Continue would be enough to sign in.
        ASSERT_EQ(dialog->selectedIndex(), 0);
        QPoint at;
        QWidget *widget = target(dialog, &at);
        // Sends the double-click and its release with no earlier click on this window, as happens
        // when the first click landed on whatever was there before it opened.
        QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
        QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
        // An accept that was only queued by the events above gets its chance to run before the
        // test claims that the window is still open.
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(request.done());

        // A double-click made in the window picks the passkey.
        auto *list = dialog->findChild<QListWidget *>(QStringLiteral("passkeyList"));
        const QPoint row = list->visualItemRect(list->item(0)).center();
        // This time the first click goes to the window as well, so the double-click that follows
        // was made in it as a whole and has to count.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, row);
        EXPECT_EQ(request.result().credentialId, ada.credentialId);
    }
}

TEST_F(PlatformAuthenticatorTest, TheChooserIsASheetOfTheWindowItOpensOver)
{
    enroll(QStringLiteral("ada@example.com"), "user-ada");
    QWidget window;
    window.resize(600, 400);
    window.show();
    window.activateWindow();
    // The chooser is expected to attach itself to this window, so the window has to be active
    // before the request starts.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    Pending<PasskeyAssertionCredential> request(authenticator->requestAssertion(rp, "challenge"));
    PasskeyChooserDialog *dialog = openChooser();
    ASSERT_TRUE(dialog);
    const Qt::WindowFlags flags = dialog->windowFlags();
    EXPECT_EQ(dialog->windowType(), Qt::Dialog);
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    // A widget has no window handle until its native window exists, so this is asserted before the
    // handle is used.
    ASSERT_TRUE(dialog->windowHandle());
    EXPECT_EQ(dialog->windowHandle()->transientParent(), window.windowHandle());

    // It goes along when its window moves.
    window.move(window.pos() + QPoint(60, 30));
    // Waits, because moves may take effect later, and compares horizontal centres with a tolerance
    // of 1 pixel, as the centre of a QRect is rounded to whole pixels.
    EXPECT_TRUE(waitUntil(
        [&] { return std::abs(dialog->frameGeometry().center().x() - window.geometry().center().x()) <= 1; }));

    // A sheet has no life of its own on the desktop: minimising it must be undone, and the window
    // underneath must not go down with it.
    dialog->showMinimized();
    EXPECT_TRUE(waitUntil([dialog] { return dialog->isVisible() && !dialog->isMinimized(); }));
    EXPECT_FALSE(window.isMinimized());
    dialog->reject();
    EXPECT_THROW(request.result(), PasskeyError);
}

TEST_F(PlatformAuthenticatorTest, RegisteringTheSameUserAgainReplacesTheOlderPasskey)
{
    const auto first = enroll(QStringLiteral("ada@example.com"), "user-ada");
    const auto other = enroll(QStringLiteral("bob@example.com"), "user-bob");
    const auto second = enroll(QStringLiteral("ada@example.com"), "user-ada");
    EXPECT_NE(first.credentialId, second.credentialId);

    EXPECT_FALSE(store->entry(service, PlatformAuthenticator::credentialAccount(first.credentialId)));
    // Two passkeys have one entry each and share a single index, so three entries remain. A fourth
    // would be the replaced key left behind.
    EXPECT_EQ(store->accounts(service).size(), 3);  // bob, the new ada, the index

    // The new passkey goes to the end and does not take the old one's place, so the order is bob,
    // ada, and index 1 picks the replacement.
    chooseWith(1);
    const auto assertion = runSync(authenticator->requestAssertion(rp, "challenge"));
    ASSERT_EQ(offered.size(), 2);
    EXPECT_EQ(offered.at(0).credentialId, other.credentialId);
    EXPECT_EQ(offered.at(1).credentialId, second.credentialId);
    EXPECT_EQ(assertion.credentialId, second.credentialId);
    EXPECT_TRUE(verifies(publicKeyOf(second).get(),
                         assertion.rawAuthenticatorData + sha256(assertion.rawClientDataJSON), assertion.signature));
}

TEST_F(PlatformAuthenticatorTest, ClosingTheChooserIsTheUsersCancellation)
{
    enroll(QStringLiteral("ada@example.com"), "user-ada");
    const std::pair<const char *, std::function<void(PasskeyChooserDialog *)>> ways[] = {
        {"Cancel button",
         [](PasskeyChooserDialog *d) {
             QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("passkeyCancel")), Qt::LeftButton);
         }},
        {"Escape key", [](PasskeyChooserDialog *d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"window closed", [](PasskeyChooserDialog *d) { d->close(); }},
    };
    for (const auto &[name, close] : ways) {
        SCOPED_TRACE(name);
        // Starting a fresh request on each pass also shows that the cancellation before it left
        // the authenticator ready for use.
        Pending<PasskeyAssertionCredential> request(authenticator->requestAssertion(rp, "challenge"));
        PasskeyChooserDialog *dialog = openChooser();
        ASSERT_TRUE(dialog);
        close(dialog);
        // Caught by hand and not with EXPECT_THROW, because the kind of the error matters here as
        // well as its type.
        try {
            request.result();
            ADD_FAILURE() << "a closed chooser gave a credential";
        } catch (const PasskeyError &e) {
            EXPECT_EQ(e.kind(), PasskeyError::Kind::cancelled);
            EXPECT_TRUE(e.isUserCancellation());
        }
        EXPECT_TRUE(waitUntil([] { return !chooserVisible(); }));
    }

    // A chooser of its own that declines is the same outcome, and the next request runs.
    chooseWith(std::nullopt);
    // A scripted chooser that answers nullopt has to end in the same error as the closed window,
    // so callers need not tell the two apart.
    const auto declined = errorOf<PasskeyError>(authenticator->requestAssertion(rp, "challenge"));
    ASSERT_TRUE(declined);
    EXPECT_TRUE(declined->isUserCancellation());
    chooseWith(0);
    EXPECT_NO_THROW(runSync(authenticator->requestAssertion(rp, "challenge")));
}

TEST_F(PlatformAuthenticatorTest, NoPasskeyForTheRelyingPartyFailsWithoutAskingTheUser)
{
    chooseWith(0);
    const auto empty = errorOf<PasskeyError>(authenticator->requestAssertion(rp, "challenge"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->kind(), PasskeyError::Kind::noCredentials);
    EXPECT_TRUE(empty->localizedDescription().contains(rp));

    // Now an index exists but holds an entry for another site only. That has to give the same
    // answer as an empty store.
    enroll(QStringLiteral("ada@elsewhere.example"), "user-ada", QStringLiteral("elsewhere.example"));
    const auto otherSite = errorOf<PasskeyError>(authenticator->requestAssertion(rp, "challenge"));
    ASSERT_TRUE(otherSite);
    EXPECT_EQ(otherSite->kind(), PasskeyError::Kind::noCredentials);
    EXPECT_FALSE(otherSite->isUserCancellation());
    // The callback installed at the start counts its calls, so 0 shows that neither request got as
    // far as asking. chooserVisible covers the built-in window.
    EXPECT_EQ(chooserCalls, 0);
    EXPECT_FALSE(chooserVisible());
}

TEST_F(PlatformAuthenticatorTest, SecretStoreFailuresLeaveNoHalfMadePasskey)
{
    const auto earlier = enroll(QStringLiteral("bob@example.com"), "user-bob");
    // Kept as raw bytes, so that the comparison after each failure also notices an index that was
    // rewritten with equal meaning.
    const QByteArray indexBefore = store->entry(service, PlatformAuthenticator::indexAccount()).value_or(QByteArray());
    const SecretStoreError keyring(SecretStoreError::Kind::accessDenied, QStringLiteral("keyring locked"));
    struct Case {
        const char *name;
        Op operation;
        int after;  // calls of that operation let through first
    };
    // A registration writes the key first and the index second. With after = 1 the key write
    // succeeds and the index write fails, so the key entry already made has to be removed again.
    // The accounts check below would show it if it stayed.
    const Case cases[] = {
        {"reading the index", Op::read, 0},
        {"writing the key", Op::write, 0},
        {"writing the index", Op::write, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store->failOn(c.operation, keyring, 1, c.after);
        const auto error = errorOf<PasskeyError>(
            authenticator->requestRegistration(rp, "challenge", QStringLiteral("ada@example.com"), "user-ada"));
        // Cleared before anything else uses the store, so an injected failure that was not used up
        // cannot reach the next case.
        store->clearFailures();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), PasskeyError::Kind::storeFailed);
        // The text of the store's own error has to come through to the user, as it says what was
        // wrong with the keyring.
        EXPECT_TRUE(error->localizedDescription().contains(keyring.text()))
            << error->localizedDescription().toStdString();
        // Only the earlier passkey and its index remain.
        EXPECT_EQ(store->accounts(service), (QStringList{PlatformAuthenticator::credentialAccount(earlier.credentialId),
                                                         PlatformAuthenticator::indexAccount()}));
        EXPECT_EQ(store->entry(service, PlatformAuthenticator::indexAccount()), std::optional(indexBefore));
    }

    // Signing in reports the store's failure too, not "no passkey".
    chooseWith(0);
    // With 0 the index cannot be read, so there is nothing to offer. With 1 the index is read, the
    // callback picks a passkey, and reading its key fails.
    for (int after : {0, 1}) {  // the index, then the key
        store->failOn(Op::read, keyring, 1, after);
        const auto error = errorOf<PasskeyError>(authenticator->requestAssertion(rp, "challenge"));
        store->clearFailures();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), PasskeyError::Kind::storeFailed);
    }
}

TEST_F(PlatformAuthenticatorTest, ALockedKeyringSaysThePasskeysCouldNotBeReachedAfterOnePrompt)
{
    // Wraps the fixture's store, so store still shows the entries behind the lock while the
    // authenticator sees them only through the wrapper.
    auto keyring = std::make_shared<LockableStore>(store);
    authenticator = std::make_unique<PlatformAuthenticator>(keyring);
    // A locked store answers a read like a missing entry, so the read alone cannot tell locked
    // from empty. This callback supplies the difference.
    authenticator->setLockCheck([keyring]() -> QCoro::Task<bool> { co_return keyring->locked; });
    chooseWith(0);
    const auto ada = enroll(QStringLiteral("ada@example.com"), "user-ada");
    // Taken after the enrolment made with the keyring unlocked, as the state that each refused
    // request has to leave behind.
    const QStringList stored = store->accounts(service);
    const auto indexBefore = store->entry(service, PlatformAuthenticator::indexAccount());

    struct Case {
        const char *name;
        // The two requests return different credential types. Wrapping them in coroutines without
        // a result lets one loop run both, and only the error is of interest.
        std::function<QCoro::Task<>()> run;
    };
    const Case cases[] = {
        {"signing in", [this]() -> QCoro::Task<> { co_await authenticator->requestAssertion(rp, "challenge"); }},
        {"adding a passkey",
         [this]() -> QCoro::Task<> {
             co_await authenticator->requestRegistration(rp, "challenge", QStringLiteral("bob@example.com"), "user-bob");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, so the counts below belong to one request.
        keyring->locked = true;
        keyring->unlockPrompts = 0;
        chooserCalls = 0;
        const auto error = errorOf<PasskeyError>(c.run());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), PasskeyError::Kind::storeFailed);
        EXPECT_TRUE(error->localizedDescription().startsWith(QStringLiteral("Your passkeys could not be reached.")))
            << error->localizedDescription().toStdString();
        EXPECT_FALSE(error->localizedDescription().contains(QStringLiteral("There is no passkey")));
        // One prompt for the whole request, and nothing was offered or written.
        EXPECT_EQ(keyring->unlockPrompts, 1);
        // For the registration this matters most: had it taken the refused read for an empty index
        // and written a new one, ada's passkey would have dropped out of the list.
        EXPECT_EQ(chooserCalls, 0);
        EXPECT_EQ(store->accounts(service), stored);
        EXPECT_EQ(store->entry(service, PlatformAuthenticator::indexAccount()), indexBefore);
    }

    // Locked after the list was read (the chooser stayed open long enough): the same.
    keyring->locked = false;
    keyring->unlockPrompts = 0;
    // Locks the keyring at the moment of choice: the index has been read by then, and the read of
    // the key is the first operation to be refused, hence one prompt.
    authenticator->setChooser([keyring](QString, QList<PasskeyChoice>) -> QCoro::Task<std::optional<int>> {
        keyring->locked = true;
        co_return 0;
    });
    const auto lockedMeanwhile = errorOf<PasskeyError>(authenticator->requestAssertion(rp, "challenge"));
    ASSERT_TRUE(lockedMeanwhile);
    EXPECT_EQ(lockedMeanwhile->kind(), PasskeyError::Kind::storeFailed);
    EXPECT_EQ(keyring->unlockPrompts, 1);

    // Unlocked again, everything is where it was.
    keyring->locked = false;
    // Replaces the callback that locks the keyring, which would otherwise lock it again during
    // this request.
    chooseWith(0);
    EXPECT_EQ(runSync(authenticator->requestAssertion(rp, "challenge")).credentialId, ada.credentialId);

    // An unlocked keyring without passkeys is still "no passkey".
    for (const QString &account : store->accounts(service))
        runSync(store->deleteSecret(service, account));
    // The index is missing and the lock check says unlocked, so here the missing entry does mean
    // that there are no passkeys.
    const auto none = errorOf<PasskeyError>(authenticator->requestAssertion(rp, "challenge"));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->kind(), PasskeyError::Kind::noCredentials);
}

TEST_F(PlatformAuthenticatorTest, DamagedStoredPasskeysFailAndAreNeverOverwritten)
{
    const auto ada = enroll(QStringLiteral("ada@example.com"), "user-ada");
    const QString keyAccount = PlatformAuthenticator::credentialAccount(ada.credentialId);
    // Both entries were written by the enrolment just above, so the optionals are dereferenced
    // directly. They serve to restore a good state before each case.
    const QByteArray goodIndex = *store->entry(service, PlatformAuthenticator::indexAccount());
    const QByteArray goodKey = *store->entry(service, keyAccount);
    chooseWith(0);

    struct Case {
        const char *name;
        QString account;
        std::optional<QByteArray> content;  // none: the entry is missing
    };
    // The first content starts with a zero byte, so its length is given explicitly. In the last
    // case 14 is the length of the text "privateKey":" with its quotes, so the replacement
    // overwrites the first eight characters of the encoded key: the entry is still valid JSON of
    // the same length, but its key no longer decodes to a usable one.
    const Case cases[] = {
        {"index not JSON", PlatformAuthenticator::indexAccount(), QByteArray("\x00garbage", 8)},
        {"index with a bad id", PlatformAuthenticator::indexAccount(),
         QByteArray(R"({"credentials":[{"id":"!!","rpId":"x","userId":"AA","userName":"a"}]})")},
        {"key entry missing", keyAccount, std::nullopt},
        {"key entry not a key", keyAccount,
         QByteArray(goodKey).replace(goodKey.indexOf("\"privateKey\":\"") + 14, 8, "AAAAAAAA")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both good entries are put back first, so each case has exactly one thing wrong with it.
        store->put(service, PlatformAuthenticator::indexAccount(), goodIndex);
        store->put(service, keyAccount, goodKey);
        if (c.content)
            store->put(service, c.account, *c.content);
        else
            runSync(store->deleteSecret(service, c.account));

        const auto signIn = errorOf<PasskeyError>(authenticator->requestAssertion(rp, "challenge"));
        ASSERT_TRUE(signIn);
        // Not storeFailed, since the store did answer, and not noCredentials, which would tell the
        // user that there is no passkey when one is there but unreadable.
        EXPECT_EQ(signIn->kind(), PasskeyError::Kind::failed);
        EXPECT_FALSE(signIn->localizedDescription().isEmpty());

        // Adding a passkey means rewriting the index, so a damaged one is where a registration
        // could destroy data. It has to refuse instead of starting a new list.
        if (c.account == PlatformAuthenticator::indexAccount()) {
            const auto add = errorOf<PasskeyError>(
                authenticator->requestRegistration(rp, "challenge", QStringLiteral("bob@example.com"), "user-bob"));
            ASSERT_TRUE(add);
            EXPECT_EQ(add->kind(), PasskeyError::Kind::failed);
            EXPECT_EQ(store->entry(service, c.account), c.content);  // left for repair, not replaced
        }
    }
}

TEST_F(PlatformAuthenticatorTest, OneRequestAtATime)
{
    enroll(QStringLiteral("ada@example.com"), "user-ada");
    // Left unanswered on purpose: the open window keeps this request running while the two others
    // are tried.
    Pending<PasskeyAssertionCredential> first(authenticator->requestAssertion(rp, "challenge"));
    PasskeyChooserDialog *dialog = openChooser();
    ASSERT_TRUE(dialog);

    const auto secondSignIn = errorOf<PasskeyError>(authenticator->requestAssertion(rp, "challenge"));
    const auto registration = errorOf<PasskeyError>(
        authenticator->requestRegistration(rp, "challenge", QStringLiteral("bob@example.com"), "user-bob"));
    ASSERT_TRUE(secondSignIn && registration);
    EXPECT_EQ(secondSignIn->kind(), PasskeyError::Kind::busy);
    EXPECT_EQ(registration->kind(), PasskeyError::Kind::busy);
    // The refused requests must not disturb the first one, which is then answered as usual.
    EXPECT_TRUE(dialog->isVisible());

    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("passkeyContinue")), Qt::LeftButton);
    EXPECT_NO_THROW(first.result());
    // Shows that the busy state ends together with the request that caused it.
    EXPECT_NO_THROW(enroll(QStringLiteral("bob@example.com"), "user-bob"));
}

TEST_F(PlatformAuthenticatorTest, DestroyingTheAuthenticatorClosesItsChooserAsCancelled)
{
    enroll(QStringLiteral("ada@example.com"), "user-ada");
    Pending<PasskeyAssertionCredential> request(authenticator->requestAssertion(rp, "challenge"));
    ASSERT_TRUE(openChooser());
    // Destroyed while the request is waiting for the user. The request then has to finish with an
    // error; without that its caller would wait for an answer that cannot come.
    authenticator.reset();
    try {
        request.result();
        ADD_FAILURE() << "the request outlived its authenticator with a credential";
    } catch (const PasskeyError &e) {
        EXPECT_TRUE(e.isUserCancellation());
    }
    EXPECT_TRUE(waitUntil([] { return !chooserVisible(); }));
}

TEST_F(PlatformAuthenticatorTest, UnusableRequestsFailBeforeTouchingTheStore)
{
    struct Case {
        const char *name;
        QString rpId;
        QByteArray challenge;
        QByteArray userId;
    };
    // Each row has one fault and is otherwise usable. The last is one byte over the limit of 64
    // that WebAuthn sets for user ids.
    const Case cases[] = {
        {"no challenge", rp, {}, "user"},
        {"no relying party", {}, "challenge", "user"},
        {"an origin, not a host", QStringLiteral("https://") + rp, "challenge", "user"},
        {"a path after the host", rp + QStringLiteral("/x"), "challenge", "user"},
        {"no user id", rp, "challenge", {}},
        {"a user id over 64 bytes", rp, "challenge", QByteArray(65, 'u')},
    };
    chooseWith(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto add = errorOf<PasskeyError>(
            authenticator->requestRegistration(c.rpId, c.challenge, QStringLiteral("ada@example.com"), c.userId));
        ASSERT_TRUE(add);
        EXPECT_EQ(add->kind(), PasskeyError::Kind::invalidRequest);
        // A sign-in takes no user id, so the two rows with a bad one would be valid sign-in
        // requests. They would read the store and spoil the check after the loop.
        if (!c.userId.isEmpty() && c.userId.size() <= 64) {
            const auto signIn = errorOf<PasskeyError>(authenticator->requestAssertion(c.rpId, c.challenge));
            ASSERT_TRUE(signIn);
            EXPECT_EQ(signIn->kind(), PasskeyError::Kind::invalidRequest);
        }
    }
    // Not even a read is allowed, so a malformed request cannot cause a keyring prompt.
    EXPECT_EQ(store->calls(), QList<MemorySecretStore::Call>());
}

namespace {

// A collection of a Secret Service, as the lock check reads it.
class FakeCollection : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Collection")
    Q_PROPERTY(bool Locked READ locked)

public:
    // Serves the Locked property declared above. Q_CLASSINFO sets the interface name under which
    // Qt publishes it on the bus.
    bool locked() const { return isLocked; }
    // Read afresh for each query, so the test can flip it while the object stays registered.
    bool isLocked = false;
};

}  // namespace

TEST(PlatformAuthenticatorKeychain, TheLockCheckAsksTheSecretServiceWithoutPrompting)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus; scripts/test provides one";
    // The keyring of the test run is unlocked.
    if (secretServiceReachable()) {
        EXPECT_FALSE(runSync(PlatformAuthenticator::secretServiceLocked()));
    }

    // A service of our own under a name of its own, locked and unlocked in turn.
    const QString name = QStringLiteral("ai.kestrova.tests.secrets") + newLowerUuidText().remove(QLatin1Char('-'));
    FakeCollection collection;
    // The unique part keeps parallel runs from claiming the same name. It is joined directly to
    // "secrets" because an element of a D-Bus name must not begin with a digit, as a UUID may.
    ASSERT_TRUE(bus.registerService(name));
    // The path is the alias of the default collection. Only properties are exported, so the lock
    // check has to get its answer from Locked alone.
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/secrets/aliases/default"), &collection,
                                   QDBusConnection::ExportAllProperties));
    collection.isLocked = true;
    EXPECT_TRUE(runSync(PlatformAuthenticator::secretServiceLocked(name)));
    collection.isLocked = false;
    EXPECT_FALSE(runSync(PlatformAuthenticator::secretServiceLocked(name)));
    // Taken off the bus while collection still exists. The name is released as well, so the last
    // query finds nobody to answer it.
    bus.unregisterObject(QStringLiteral("/org/freedesktop/secrets/aliases/default"));
    bus.unregisterService(name);
    // Nobody answering is no lock.
    EXPECT_FALSE(runSync(PlatformAuthenticator::secretServiceLocked(name)));
}

TEST(PlatformAuthenticatorKeychain, PasskeysLiveInTheSecretServiceOnly)
{
    if (!secretServiceReachable())
        GTEST_SKIP() << "no Secret Service on the session bus; scripts/test provides one";
    auto store = std::make_shared<KeychainSecretStore>();
    // A service name of its own for each run keeps these entries apart from real passkeys and from
    // those of other runs in the same keyring.
    const QString service = QStringLiteral("ai.kestrova.tests.passkeys.") + newLowerUuidText();
    PlatformAuthenticator authenticator(store, service);
    // The service starts empty, so index 0 is the passkey registered below and no window is
    // needed.
    authenticator.setChooser([](QString, QList<PasskeyChoice>) -> QCoro::Task<std::optional<int>> { co_return 0; });
    const QString rp = passkeyRelyingPartyId();

    const auto registration = runSync(
        authenticator.requestRegistration(rp, "challenge", QStringLiteral("ada@example.com"), "user-ada"));
    // The private key has to make the trip through the real keyring here, since the assertion
    // signs with what was stored.
    const auto assertion = runSync(authenticator.requestAssertion(rp, "sign-in"));
    const auto attestation = parseAttestation(registration.rawAttestationObject.value_or(QByteArray()));
    const auto attested = attestation ? parseAuthData(attestation->authData, true) : std::nullopt;
    ASSERT_TRUE(attested);
    EXPECT_EQ(assertion.credentialId, registration.credentialId);
    EXPECT_EQ(assertion.userId, QByteArray("user-ada"));
    EXPECT_TRUE(verifies(publicKeyFrom(attested->key).get(),
                         assertion.rawAuthenticatorData + sha256(assertion.rawClientDataJSON), assertion.signature));

    const QString keyAccount = PlatformAuthenticator::credentialAccount(registration.credentialId);
    // Read through the store directly, to show where the entry is and to get the key material for
    // the file search.
    const auto entry = runSync(store->readSecret(service, keyAccount));
    ASSERT_TRUE(entry);
    EXPECT_TRUE(runSync(store->readSecret(service, PlatformAuthenticator::indexAccount())));
    EXPECT_EQ(filesContaining(appFolders(), keyMaterialForms(*entry)), QStringList());

    // Entries in a real keyring outlive the process, so the test removes both of its own.
    runSync(store->deleteSecret(service, keyAccount));
    runSync(store->deleteSecret(service, PlatformAuthenticator::indexAccount()));
}

#include "PlatformAuthenticatorTest.moc"
