#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

#include <openssl/types.h>

// One ECDSA P-256 key pair held by OpenSSL. The private half leaves this type only
// as PKCS#8 bytes, for the secret store.
class P256Key {
public:
    // A fresh key; none when OpenSSL cannot make one.
    static std::optional<P256Key> generate();
    // A key from its PKCS#8 DER form; none unless it is a P-256 private key.
    static std::optional<P256Key> fromPkcs8(const QByteArray &der);

    QByteArray pkcs8() const;
    // The public point's coordinates, 32 bytes each.
    QByteArray publicX() const;
    QByteArray publicY() const;
    // ECDSA with SHA-256 over `message`, DER-encoded; empty on failure.
    QByteArray sign(const QByteArray &message) const;

    // Fresh random bytes from OpenSSL's generator; empty on failure.
    static QByteArray randomBytes(int count);

private:
    explicit P256Key(std::shared_ptr<EVP_PKEY> key)
        : m_key(std::move(key))
    {}
    QByteArray coordinate(const char *name) const;
    std::shared_ptr<EVP_PKEY> m_key;
};
