#include "api/TrustedAuthorities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace TrustedAuthorities {

namespace {

QList<QSslCertificate> readPem(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A bundle holds many; anything that is not a certificate is passed over.
    return QSslCertificate::fromData(file.readAll(), QSsl::Pem);
}

// The folders the TLS library already trusts on its own (OpenSSL's and Qt's places
// for the system's authorities). Many machines set SSL_CERT_FILE and SSL_CERT_DIR to
// the system's own bundle and folder: reading those again would parse hundreds of
// certificates at every launch (half a second) to add none.
bool isSystemPlace(const QString &path)
{
    static const QStringList systemFolders = [] {
        QStringList folders;
        for (const char *folder :
             {"/etc/ssl/certs", "/usr/lib/ssl/certs", "/usr/share/ssl", "/usr/local/ssl", "/var/ssl/certs",
              "/usr/local/ssl/certs", "/etc/openssl/certs", "/opt/openssl/certs", "/etc/ssl", "/etc/pki/tls/certs"}) {
            const QString canonical = QFileInfo(QString::fromLatin1(folder)).canonicalFilePath();
            if (!canonical.isEmpty())
                folders.append(canonical);
        }
        return folders;
    }();
    const QFileInfo info(path);
    const QString folder = info.isDir() ? info.canonicalFilePath()
                                        : QFileInfo(info.canonicalPath()).canonicalFilePath();
    return !folder.isEmpty() && systemFolders.contains(folder);
}

}  // namespace

int addFromEnvironment()
{
    return add(qEnvironmentVariable("SSL_CERT_FILE"), qEnvironmentVariable("SSL_CERT_DIR"));
}

int add(const QString &certFile, const QString &certDirs)
{
    QList<QSslCertificate> found;
    if (!certFile.isEmpty() && !isSystemPlace(certFile))
        found += readPem(certFile);
    for (const QString &folder : certDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (isSystemPlace(folder))
            continue;
        const QDir dir(folder);
        for (const QString &name : dir.entryList(QDir::Files | QDir::Readable, QDir::Name))
            found += readPem(dir.filePath(name));
    }
    if (found.isEmpty())
        return 0;

    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Listed in full: once authorities are set by hand, the system's are no longer
    // looked up on demand, so they go in as well.
    QList<QSslCertificate> authorities = config.caCertificates();
    if (authorities.isEmpty())
        authorities = QSslConfiguration::systemCaCertificates();
    int added = 0;
    for (const QSslCertificate &certificate : std::as_const(found)) {
        if (certificate.isNull() || authorities.contains(certificate))
            continue;
        authorities.append(certificate);
        ++added;
    }
    config.setCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(config);
    return added;
}

}  // namespace TrustedAuthorities
