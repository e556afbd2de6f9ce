#include "platform/SecretServiceRead.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QMap>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <gcrypt.h>

#include <array>
#include <cstring>
#include <memory>

namespace SecretServiceRead {

namespace {

const QString secretsName = QStringLiteral("org.freedesktop.secrets");
const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");

// The transfer libsecret asks for: Diffie-Hellman over the second Oakley group (RFC
// 2409), an AES-128 key drawn from the shared secret with HKDF-SHA256, CBC with PKCS#7
// padding.
const QString algorithm = QStringLiteral("dh-ietf1024-sha256-aes128-cbc-pkcs7");
constexpr char oakleyGroup2Prime[]
    = "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
      "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B"
      "0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";
constexpr int primeBytes = 128;

// Wiped before it is freed.
struct SecretBytes {
    QByteArray bytes;
    explicit SecretBytes(QByteArray b = {})
        : bytes(std::move(b))
    {}
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    ~SecretBytes()
    {
        // Shared bytes would be copied by the write; the last holder's are the ones to wipe.
        if (!bytes.isDetached())
            return;
        volatile char *p = bytes.data();
        for (qsizetype i = 0; i < bytes.size(); ++i)
            p[i] = 0;
    }
};

struct Mpi {
    gcry_mpi_t value = nullptr;
    Mpi() = default;
    Mpi(const Mpi &) = delete;
    Mpi &operator=(const Mpi &) = delete;
    ~Mpi() { gcry_mpi_release(value); }
};

bool ready()
{
    static const bool started = [] {
        // libgcrypt's usual start (with a small locked pool for the shared secret),
        // unless something in the process started it already; libsecret makes the same
        // check and keeps to what it finds.
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            if (!gcry_check_version(GCRYPT_VERSION))
                return false;
            gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
            gcry_control(GCRYCTL_INIT_SECMEM, 32768, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        qDBusRegisterMetaType<QMap<QString, QString>>();
        return true;
    }();
    return started;
}

// `value` as `size` big-endian bytes.
std::optional<QByteArray> paddedBytes(gcry_mpi_t value, int size)
{
    QByteArray out(size, '\0');
    size_t written = 0;
    if (gcry_mpi_print(GCRYMPI_FMT_USG, reinterpret_cast<unsigned char *>(out.data()), size_t(size), &written, value))
        return std::nullopt;
    // Printed at the front: moved to the end, zeros before it.
    const qsizetype length = qsizetype(written);
    if (length < size) {
        std::memmove(out.data() + (size - length), out.constData(), size_t(length));
        std::memset(out.data(), 0, size_t(size - length));
    }
    return out;
}

QByteArray hmacSha256(const QByteArray &key, const QByteArray &message)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

// Ends a session the service opened for us.
void closeSession(QDBusConnection bus, const QString &path)
{
    if (path.isEmpty())
        return;
    bus.call(QDBusMessage::createMethodCall(secretsName, path, QStringLiteral("org.freedesktop.Secret.Session"),
                                            QStringLiteral("Close")),
             QDBus::NoBlock);
}

// A session with the service; closed when this goes.
struct Session {
    QDBusConnection bus;
    QDBusObjectPath path;
    QByteArray key;  // AES-128

    explicit Session(QDBusConnection connection)
        : bus(std::move(connection))
    {}
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session()
    {
        SecretBytes wipe(std::move(key));
        closeSession(bus, path.path());
    }
};

// Our half of the key exchange.
struct KeyPair {
    Mpi prime, limit, exponent;
    QByteArray ours;  // the public value, big-endian
};

bool makeKeyPair(KeyPair &pair)
{
    Mpi generator, ours;
    if (gcry_mpi_scan(&pair.prime.value, GCRYMPI_FMT_HEX, oakleyGroup2Prime, 0, nullptr))
        return false;
    generator.value = gcry_mpi_set_ui(nullptr, 2);
    pair.limit.value = gcry_mpi_new(0);
    gcry_mpi_sub_ui(pair.limit.value, pair.prime.value, 1);

    // The private exponent, from the system's random source, in [2, p - 2].
    std::array<quint32, primeBytes / 4> words{};
    QRandomGenerator::system()->generate(words.begin(), words.end());
    const gcry_error_t scanned = gcry_mpi_scan(&pair.exponent.value, GCRYMPI_FMT_USG, words.data(), sizeof(words),
                                               nullptr);
    volatile quint32 *p = words.data();
    for (size_t i = 0; i < words.size(); ++i)
        p[i] = 0;
    if (scanned || gcry_mpi_cmp_ui(pair.exponent.value, 1) <= 0
        || gcry_mpi_cmp(pair.exponent.value, pair.limit.value) >= 0)
        return false;

    ours.value = gcry_mpi_new(0);
    gcry_mpi_powm(ours.value, generator.value, pair.exponent.value, pair.prime.value);
    unsigned char *printed = nullptr;
    size_t printedSize = 0;
    if (gcry_mpi_aprint(GCRYMPI_FMT_USG, &printed, &printedSize, ours.value))
        return false;
    pair.ours = QByteArray(reinterpret_cast<const char *>(printed), qsizetype(printedSize));
    gcry_free(printed);
    return true;
}

// The session and its key from the service's answer to OpenSession.
bool completeSession(Session &session, const KeyPair &pair, const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return false;
    session.path = qvariant_cast<QDBusObjectPath>(reply.arguments().at(1));
    const QVariant output = qvariant_cast<QDBusVariant>(reply.arguments().at(0)).variant();
    if (session.path.path().isEmpty() || output.metaType() != QMetaType::fromType<QByteArray>())
        return false;
    const QByteArray theirPublic = output.toByteArray();
    Mpi theirs, shared;
    if (theirPublic.isEmpty() || theirPublic.size() > primeBytes
        || gcry_mpi_scan(&theirs.value, GCRYMPI_FMT_USG, theirPublic.constData(), size_t(theirPublic.size()), nullptr))
        return false;
    // A public value of 1 or p - 1 (or out of range) would give a guessable secret.
    if (gcry_mpi_cmp_ui(theirs.value, 1) <= 0 || gcry_mpi_cmp(theirs.value, pair.limit.value) >= 0)
        return false;

    shared.value = gcry_mpi_snew(0);
    gcry_mpi_powm(shared.value, theirs.value, pair.exponent.value, pair.prime.value);
    std::optional<QByteArray> secret = paddedBytes(shared.value, primeBytes);
    if (!secret)
        return false;
    const SecretBytes ikm(std::move(*secret));
    // HKDF-SHA256 with no salt (a hash's length of zeros) and no info, 16 bytes.
    const SecretBytes pseudoRandomKey(hmacSha256(QByteArray(32, '\0'), ikm.bytes));
    session.key = hmacSha256(pseudoRandomKey.bytes, QByteArray(1, '\x01')).left(16);
    return true;
}

// The secret's plain bytes, or nothing when the parameters or the padding are wrong.
std::optional<QByteArray> decrypt(const QByteArray &key, const QByteArray &iv, const QByteArray &sealed)
{
    if (iv.size() != 16 || sealed.isEmpty() || sealed.size() % 16 != 0)
        return std::nullopt;
    gcry_cipher_hd_t cipher = nullptr;
    if (gcry_cipher_open(&cipher, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_CBC, GCRY_CIPHER_SECURE))
        return std::nullopt;
    const std::unique_ptr<gcry_cipher_handle, decltype(&gcry_cipher_close)> closing(cipher, gcry_cipher_close);
    SecretBytes plain(QByteArray(sealed.size(), '\0'));
    if (gcry_cipher_setkey(cipher, key.constData(), size_t(key.size()))
        || gcry_cipher_setiv(cipher, iv.constData(), size_t(iv.size()))
        || gcry_cipher_decrypt(cipher, plain.bytes.data(), size_t(plain.bytes.size()), sealed.constData(),
                               size_t(sealed.size())))
        return std::nullopt;
    const int pad = quint8(plain.bytes.back());
    if (pad < 1 || pad > 16)
        return std::nullopt;
    for (qsizetype i = plain.bytes.size() - pad; i < plain.bytes.size(); ++i)
        if (quint8(plain.bytes.at(i)) != pad)
            return std::nullopt;
    return plain.bytes.left(plain.bytes.size() - pad);
}

enum class Search { found, none, undecided };

// The first unlocked item of a SearchItems answer, as the Secret Service lists them.
Search firstUnlockedItem(const QDBusMessage &reply, QDBusObjectPath &item)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return Search::undecided;
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    if (!unlocked.isEmpty()) {
        item = unlocked.first();
        return Search::found;
    }
    // A locked one needs the user to unlock it: qtkeychain asks.
    return locked.isEmpty() ? Search::none : Search::undecided;
}

QDBusMessage serviceCall(const QString &method)
{
    return QDBusMessage::createMethodCall(secretsName, secretsPath, serviceInterface, method);
}

// A session asked for but not needed: closed once the service has opened it (this
// thread's event loop takes the answer).
void closeWhenOpened(const QDBusConnection &bus, const QDBusPendingCall &opening)
{
    auto *watcher = new QDBusPendingCallWatcher(opening);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [bus](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
            return;
        closeSession(bus, qvariant_cast<QDBusObjectPath>(reply.arguments().at(1)).path());
    });
}

}  // namespace

Answer read(const QString &service, const QString &key)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !ready())
        return {};

    // The look-ups and the key exchange go out together: each is a round trip through
    // the bus to the service. First any entry of the key, then the two forms qtkeychain
    // reads back as bytes: bytes kept as base64 first, the form the client writes, so
    // that a second item of the same key kept as text (left over, or planted by another
    // program) never stands in for the client's own; text after it.
    const char *const types[] = {nullptr, "base64", "plaintext"};
    QList<QDBusPendingCall> searches;
    for (const char *type : types) {
        QMap<QString, QString> attributes{{QStringLiteral("user"), key}, {QStringLiteral("server"), service}};
        if (type)
            attributes.insert(QStringLiteral("type"), QLatin1String(type));
        QDBusMessage search = serviceCall(QStringLiteral("SearchItems"));
        search << QVariant::fromValue(attributes);
        searches.append(bus.asyncCall(search));
    }
    KeyPair pair;
    if (!makeKeyPair(pair))
        return {};
    QDBusMessage open = serviceCall(QStringLiteral("OpenSession"));
    open << algorithm << QVariant::fromValue(QDBusVariant(pair.ours));
    QDBusPendingCall opening = bus.asyncCall(open);

    QDBusObjectPath item;
    searches[0].waitForFinished();
    switch (firstUnlockedItem(searches[0].reply(), item)) {
    case Search::undecided:
        closeWhenOpened(bus, opening);
        return {};
    case Search::none:
        closeWhenOpened(bus, opening);
        return {Answer::Kind::absent, {}};
    case Search::found:
        item = {};
        break;
    }
    bool base64 = false;
    for (qsizetype i = 1; i < searches.size() && item.path().isEmpty(); ++i) {
        searches[i].waitForFinished();
        switch (firstUnlockedItem(searches[i].reply(), item)) {
        case Search::undecided:
            closeWhenOpened(bus, opening);
            return {};
        case Search::found:
            base64 = qstrcmp(types[i], "base64") == 0;
            break;
        case Search::none:
            break;
        }
    }
    // Only in a form qtkeychain does not return as bytes.
    if (item.path().isEmpty()) {
        closeWhenOpened(bus, opening);
        return {};
    }

    Session session(bus);
    opening.waitForFinished();
    if (!completeSession(session, pair, opening.reply()))
        return {};
    QDBusMessage get = QDBusMessage::createMethodCall(secretsName, item.path(),
                                                      QStringLiteral("org.freedesktop.Secret.Item"),
                                                      QStringLiteral("GetSecret"));
    get << QVariant::fromValue(session.path);
    const QDBusMessage reply = bus.call(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1
        || reply.arguments().at(0).metaType() != QMetaType::fromType<QDBusArgument>())
        return {};
    // (session, parameters, value, content type)
    const QDBusArgument secret = qvariant_cast<QDBusArgument>(reply.arguments().at(0));
    if (secret.currentSignature() != QLatin1String("(oayays)"))
        return {};
    QDBusObjectPath secretSession;
    QByteArray parameters, value;
    QString contentType;
    secret.beginStructure();
    secret >> secretSession >> parameters >> value >> contentType;
    secret.endStructure();
    if (secretSession != session.path)
        return {};
    std::optional<QByteArray> plain = decrypt(session.key, parameters, value);
    if (!plain)
        return {};
    if (!base64)
        return {Answer::Kind::found, std::move(*plain)};
    const SecretBytes encoded(std::move(*plain));
    auto decoded = QByteArray::fromBase64Encoding(encoded.bytes, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    return {Answer::Kind::found, std::move(*decoded)};
}

bool qtKeychainUsesSecretService(const QProcessEnvironment &environment)
{
    // The choice qtkeychain makes, where it leads elsewhere than the Secret Service.
    const QString chosen = environment.value(QStringLiteral("QTKEYCHAIN_BACKEND"));
    if (chosen == QLatin1String("libsecret"))
        return true;
    for (const char *other : {"gnome", "kwallet4", "kwallet5", "kwallet6"})
        if (chosen == QLatin1String(other))
            return false;
    // Only a known KDE version makes it a KDE session.
    const QString kdeVersion = environment.value(QStringLiteral("KDE_SESSION_VERSION"));
    const bool kde = kdeVersion == QLatin1String("4") || kdeVersion == QLatin1String("5")
                     || kdeVersion == QLatin1String("6");
    const QString desktop = environment.value(QStringLiteral("XDG_CURRENT_DESKTOP"));
    for (const char *name : {"GNOME", "Unity", "XFCE"})
        if (desktop == QLatin1String(name))
            return true;
    if (desktop == QLatin1String("KDE"))
        return !kde;
    const QString session = environment.value(QStringLiteral("DESKTOP_SESSION"));
    if (session == QLatin1String("gnome"))
        return true;
    if (session == QLatin1String("kde"))
        return !kde;
    if (session == QLatin1String("kde4"))
        return false;
    if (session.contains(QLatin1String("xfce")) || session == QLatin1String("xubuntu"))
        return true;
    if (!environment.value(QStringLiteral("GNOME_DESKTOP_SESSION_ID")).isEmpty())
        return true;
    if (!environment.value(QStringLiteral("KDE_FULL_SESSION")).isEmpty())
        return !kde;
    return true;
}

}  // namespace SecretServiceRead
