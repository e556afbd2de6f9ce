#include "api/TrustedAuthorities.h"

#include <QDir>
#include <QFile>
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

}  // namespace

int addFromEnvironment()
{
    return add(qEnvironmentVariable("SSL_CERT_FILE"), qEnvironmentVariable("SSL_CERT_DIR"));
}

int add(const QString &certFile, const QString &certDirs)
{
    QList<QSslCertificate> found;
    if (!certFile.isEmpty())
        found += readPem(certFile);
    for (const QString &folder : certDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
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
