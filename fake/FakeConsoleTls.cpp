/*
 * Builds a key pair and a certificate that signs itself, all in memory, and hands both to Qt as
 * PEM text. A step that fails ends in an identity whose certificate and key are both null, never
 * in a half-made one. The accessor at the end runs this once and gives every caller the same
 * object.
 */
#include "fake/FakeConsoleTls.h"

#include <QRandomGenerator>
#include <QtGlobal>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// The free function is a template argument and has to return void, which is why the BIO alias uses
// BIO_free_all and not BIO_free, which returns int.
template<typename T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// The certificate is both issuer and subject in the context because it signs itself. X509_add_ext
// stores a copy (-1 appends it), so `ext` still frees its own.
bool addExtension(X509 *cert, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    const ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

QByteArray bioBytes(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? QByteArray(data, qsizetype(size)) : QByteArray();
}

FakeTlsIdentity makeIdentity()
{
    const KeyPtr key(EVP_EC_gen("P-256"));
    const CertPtr cert(X509_new());
    if (!key || !cert)
        return FakeTlsIdentity();

    // Version 2 is how X.509 v3 is encoded, and extensions need v3. The shift keeps the serial
    // below 2^62 and the +1 keeps it above zero.
    bool ok = X509_set_version(cert.get(), 2) == 1
              && ASN1_INTEGER_set_int64(X509_get_serialNumber(cert.get()),
                                        qint64(QRandomGenerator::global()->generate64() >> 2) + 1)
                     == 1
              // An hour of slack either way keeps a skewed test clock from failing the handshake.
              && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr
              && X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600) != nullptr
              && X509_set_pubkey(cert.get(), key.get()) == 1;
    if (!ok)
        return FakeTlsIdentity();

    X509_NAME *name = X509_get_subject_name(cert.get());
    // Signing comes last because the signature covers the names, dates, key and extensions.
    // X509_sign returns the signature's length, hence the test for > 0.
    ok = X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char *>("Kestrova fake console"), -1, -1, 0)
             == 1
         && X509_set_issuer_name(cert.get(), name) == 1
         && addExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2")
         // Its own trust anchor: a CA certificate that signs itself.
         && addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE")
         && addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign")
         && addExtension(cert.get(), NID_ext_key_usage, "serverAuth")
         && X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    if (!ok)
        return FakeTlsIdentity();

    const BioPtr certBio(BIO_new(BIO_s_mem()));
    const BioPtr keyBio(BIO_new(BIO_s_mem()));
    if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1
        || PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return FakeTlsIdentity();

    FakeTlsIdentity identity{QSslCertificate(bioBytes(certBio.get()), QSsl::Pem),
                             QSslKey(bioBytes(keyBio.get()), QSsl::Ec, QSsl::Pem)};
    if (identity.certificate.isNull() || identity.key.isNull())
        return FakeTlsIdentity();
    return identity;
}

}  // namespace

const FakeTlsIdentity &fakeTlsIdentity()
{
    // Initialised once, even when several threads call; a failed identity is kept as well, so
    // there is no second try.
    static const FakeTlsIdentity identity = makeIdentity();
    return identity;
}
