/*
 * Makes, imports, exports and signs with P-256 keys through OpenSSL's libcrypto, which is opened
 * at run time and reached through a table of function pointers. The static functions check that
 * the table is complete before they call into it; the methods of a key rely on that check having
 * passed when the key was made. Failures come back as an empty optional or an empty byte array, so
 * callers must test the result.
 */
#include "platform/P256Key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <dlfcn.h>

#include <type_traits>

// Two macros are needed because # does not expand its argument: the outer one first turns
// OPENSSL_VERSION_MAJOR into its number, so a major version of 3 gives "libcrypto.so.3".
#define KESTROVA_TEXT_OF(x) #x
#define KESTROVA_TEXT(x) KESTROVA_TEXT_OF(x)

namespace {

// OpenSSL is loaded the first time a key is made, read or used: only passkeys need it,
// and loading it with the program (a large library with some twenty thousand
// relocations) lengthened every launch.
struct Crypto {
    // Each pointer takes its type from the OpenSSL header. decltype does not evaluate the name, so
    // none of these members makes the program link against the library.
    decltype(&::BN_bn2binpad) BN_bn2binpad = nullptr;
    decltype(&::BN_free) BN_free = nullptr;
    decltype(&::CRYPTO_clear_free) CRYPTO_clear_free = nullptr;
    decltype(&::d2i_PKCS8_PRIV_KEY_INFO) d2i_PKCS8_PRIV_KEY_INFO = nullptr;
    decltype(&::EVP_DigestSign) EVP_DigestSign = nullptr;
    decltype(&::EVP_DigestSignInit) EVP_DigestSignInit = nullptr;
    decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free = nullptr;
    decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new = nullptr;
    decltype(&::EVP_PKCS82PKEY) EVP_PKCS82PKEY = nullptr;
    decltype(&::EVP_PKEY2PKCS8) EVP_PKEY2PKCS8 = nullptr;
    decltype(&::EVP_PKEY_free) EVP_PKEY_free = nullptr;
    decltype(&::EVP_PKEY_get_base_id) EVP_PKEY_get_base_id = nullptr;
    decltype(&::EVP_PKEY_get_bn_param) EVP_PKEY_get_bn_param = nullptr;
    decltype(&::EVP_PKEY_get_utf8_string_param) EVP_PKEY_get_utf8_string_param = nullptr;
    decltype(&::EVP_PKEY_Q_keygen) EVP_PKEY_Q_keygen = nullptr;
    decltype(&::EVP_sha256) EVP_sha256 = nullptr;
    decltype(&::i2d_PKCS8_PRIV_KEY_INFO) i2d_PKCS8_PRIV_KEY_INFO = nullptr;
    decltype(&::PKCS8_PRIV_KEY_INFO_free) PKCS8_PRIV_KEY_INFO_free = nullptr;
    decltype(&::RAND_bytes) RAND_bytes = nullptr;
    bool loaded = false;
};

// The library the headers describe; none of its functions when it cannot be loaded.
const Crypto &crypto()
{
    // Runs once, even when several threads arrive together. A failed load is remembered too and
    // not tried again. The library handle is not closed, as the pointers must stay valid for the
    // rest of the process.
    static const Crypto functions = [] {
        Crypto c;
        // The major version names the library's ABI.
        void *library = dlopen("libcrypto.so." KESTROVA_TEXT(OPENSSL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return c;
        bool all = true;
        // Looks up one function and casts it to the member's own type. One missing name makes the
        // whole table count as not loaded.
        const auto resolve = [&](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
            all = all && function;
        };
        resolve(c.BN_bn2binpad, "BN_bn2binpad");
        resolve(c.BN_free, "BN_free");
        resolve(c.CRYPTO_clear_free, "CRYPTO_clear_free");
        resolve(c.d2i_PKCS8_PRIV_KEY_INFO, "d2i_PKCS8_PRIV_KEY_INFO");
        resolve(c.EVP_DigestSign, "EVP_DigestSign");
        resolve(c.EVP_DigestSignInit, "EVP_DigestSignInit");
        resolve(c.EVP_MD_CTX_free, "EVP_MD_CTX_free");
        resolve(c.EVP_MD_CTX_new, "EVP_MD_CTX_new");
        resolve(c.EVP_PKCS82PKEY, "EVP_PKCS82PKEY");
        resolve(c.EVP_PKEY2PKCS8, "EVP_PKEY2PKCS8");
        resolve(c.EVP_PKEY_free, "EVP_PKEY_free");
        resolve(c.EVP_PKEY_get_base_id, "EVP_PKEY_get_base_id");
        resolve(c.EVP_PKEY_get_bn_param, "EVP_PKEY_get_bn_param");
        resolve(c.EVP_PKEY_get_utf8_string_param, "EVP_PKEY_get_utf8_string_param");
        resolve(c.EVP_PKEY_Q_keygen, "EVP_PKEY_Q_keygen");
        resolve(c.EVP_sha256, "EVP_sha256");
        resolve(c.i2d_PKCS8_PRIV_KEY_INFO, "i2d_PKCS8_PRIV_KEY_INFO");
        resolve(c.PKCS8_PRIV_KEY_INFO_free, "PKCS8_PRIV_KEY_INFO_free");
        resolve(c.RAND_bytes, "RAND_bytes");
        c.loaded = all;
        return c;
    }();
    return functions;
}

// Takes ownership: the last copy of the pointer frees the key. Null gives an empty pointer, which
// callers test.
std::shared_ptr<EVP_PKEY> own(EVP_PKEY *key)
{
    return key ? std::shared_ptr<EVP_PKEY>(key, crypto().EVP_PKEY_free) : nullptr;
}

bool isP256(EVP_PKEY *key)
{
    const Crypto &c = crypto();
    // The key type is checked first, so an RSA key, say, is turned away before it is asked for a
    // curve name.
    if (!key || c.EVP_PKEY_get_base_id(key) != EVP_PKEY_EC)
        return false;
    char group[64] = {};
    size_t length = 0;
    if (c.EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1)
        return false;
    const QByteArray name(group, qsizetype(length));
    // Two names for the same curve.
    return name == "prime256v1" || name == "P-256";
}

}  // namespace

std::optional<P256Key> P256Key::generate()
{
    const Crypto &c = crypto();
    if (!c.loaded)
        return std::nullopt;
    auto key = own(c.EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key)
        return std::nullopt;
    return P256Key(std::move(key));
}

std::optional<P256Key> P256Key::fromPkcs8(const QByteArray &der)
{
    const Crypto &c = crypto();
    if (!c.loaded)
        return std::nullopt;
    // The decoder advances the pointer it is given, so it gets a separate cursor.
    const auto *cursor = reinterpret_cast<const unsigned char *>(der.constData());
    PKCS8_PRIV_KEY_INFO *info = c.d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, long(der.size()));
    if (!info)
        return std::nullopt;
    auto key = own(c.EVP_PKCS82PKEY(info));
    // Released before the checks below, so each way out has already freed it.
    c.PKCS8_PRIV_KEY_INFO_free(info);
    // Also covers a failed conversion, since isP256 is false for null.
    if (!isP256(key.get()))
        return std::nullopt;
    return P256Key(std::move(key));
}

QByteArray P256Key::pkcs8() const
{
    // A key exists only once the library is loaded.
    const Crypto &c = crypto();
    PKCS8_PRIV_KEY_INFO *info = c.EVP_PKEY2PKCS8(m_key.get());
    if (!info)
        return {};
    // Starting from null makes the encoder allocate the buffer, which then has to be freed here.
    unsigned char *der = nullptr;
    const int length = c.i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    c.PKCS8_PRIV_KEY_INFO_free(info);
    if (length <= 0)
        return {};
    QByteArray out(reinterpret_cast<const char *>(der), length);
    // The buffer holds the private key, so it is wiped as it is freed. The returned copy is the
    // caller's to look after.
    c.CRYPTO_clear_free(der, size_t(length), __FILE__, __LINE__);
    return out;
}

QByteArray P256Key::coordinate(const char *name) const
{
    const Crypto &c = crypto();
    // Null asks OpenSSL to allocate the number, hence the BN_free below.
    BIGNUM *value = nullptr;
    if (c.EVP_PKEY_get_bn_param(m_key.get(), name, &value) != 1)
        return {};
    // Coordinates have a fixed width of 32 bytes: one whose value fits in 31 gets a leading zero
    // byte. A number too large for 32 makes the call fail and the result empty.
    QByteArray out(32, '\0');
    const bool ok = c.BN_bn2binpad(value, reinterpret_cast<unsigned char *>(out.data()), 32) == 32;
    c.BN_free(value);
    return ok ? out : QByteArray();
}

QByteArray P256Key::publicX() const
{
    return coordinate(OSSL_PKEY_PARAM_EC_PUB_X);
}

QByteArray P256Key::publicY() const
{
    return coordinate(OSSL_PKEY_PARAM_EC_PUB_Y);
}

QByteArray P256Key::sign(const QByteArray &message) const
{
    const Crypto &c = crypto();
    EVP_MD_CTX *context = c.EVP_MD_CTX_new();
    if (!context)
        return {};
    QByteArray signature;
    size_t length = 0;
    const auto *data = reinterpret_cast<const unsigned char *>(message.constData());
    // Hashes the message with SHA-256 and signs the digest. The first EVP_DigestSign call has no
    // output buffer and only reports the largest size the signature can have.
    if (c.EVP_DigestSignInit(context, nullptr, c.EVP_sha256(), nullptr, m_key.get()) == 1
        && c.EVP_DigestSign(context, nullptr, &length, data, size_t(message.size())) == 1) {
        signature.resize(qsizetype(length));
        // The second call signs and sets length to the bytes really written. A DER-encoded ECDSA
        // signature varies in size, so with 72 reserved and 70 written the array shrinks to 70.
        if (c.EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length, data,
                             size_t(message.size()))
            == 1)
            signature.resize(qsizetype(length));
        else
            signature.clear();
    }
    c.EVP_MD_CTX_free(context);
    return signature;
}

QByteArray P256Key::randomBytes(int count)
{
    const Crypto &c = crypto();
    if (!c.loaded)
        return {};
    QByteArray out(count, '\0');
    // On failure the zero-filled buffer is dropped, so it cannot be taken for random bytes.
    if (c.RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
        return {};
    return out;
}
