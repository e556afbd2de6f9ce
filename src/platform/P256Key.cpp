#include "platform/P256Key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace {

std::shared_ptr<EVP_PKEY> own(EVP_PKEY *key)
{
    return key ? std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free) : nullptr;
}

bool isP256(EVP_PKEY *key)
{
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC)
        return false;
    char group[64] = {};
    size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1)
        return false;
    const QByteArray name(group, qsizetype(length));
    return name == "prime256v1" || name == "P-256";
}

}  // namespace

std::optional<P256Key> P256Key::generate()
{
    auto key = own(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key)
        return std::nullopt;
    return P256Key(std::move(key));
}

std::optional<P256Key> P256Key::fromPkcs8(const QByteArray &der)
{
    const auto *cursor = reinterpret_cast<const unsigned char *>(der.constData());
    PKCS8_PRIV_KEY_INFO *info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, long(der.size()));
    if (!info)
        return std::nullopt;
    auto key = own(EVP_PKCS82PKEY(info));
    PKCS8_PRIV_KEY_INFO_free(info);
    if (!isP256(key.get()))
        return std::nullopt;
    return P256Key(std::move(key));
}

QByteArray P256Key::pkcs8() const
{
    PKCS8_PRIV_KEY_INFO *info = EVP_PKEY2PKCS8(m_key.get());
    if (!info)
        return {};
    unsigned char *der = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (length <= 0)
        return {};
    QByteArray out(reinterpret_cast<const char *>(der), length);
    OPENSSL_clear_free(der, size_t(length));
    return out;
}

QByteArray P256Key::coordinate(const char *name) const
{
    BIGNUM *value = nullptr;
    if (EVP_PKEY_get_bn_param(m_key.get(), name, &value) != 1)
        return {};
    QByteArray out(32, '\0');
    const bool ok = BN_bn2binpad(value, reinterpret_cast<unsigned char *>(out.data()), 32) == 32;
    BN_free(value);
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
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    if (!context)
        return {};
    QByteArray signature;
    size_t length = 0;
    const auto *data = reinterpret_cast<const unsigned char *>(message.constData());
    if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, m_key.get()) == 1
        && EVP_DigestSign(context, nullptr, &length, data, size_t(message.size())) == 1) {
        signature.resize(qsizetype(length));
        if (EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length, data,
                           size_t(message.size()))
            == 1)
            signature.resize(qsizetype(length));
        else
            signature.clear();
    }
    EVP_MD_CTX_free(context);
    return signature;
}

QByteArray P256Key::randomBytes(int count)
{
    QByteArray out(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
        return {};
    return out;
}
