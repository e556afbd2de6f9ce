// An organisation's certificate authority named by SSL_CERT_FILE or SSL_CERT_DIR is
// trusted beside the system's, so its users reach the console over https.

#include "ConsoleFixture.h"

#include "api/APITransport.h"
#include "api/AccountClient.h"
#include "api/TrustedAuthorities.h"

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

namespace {

const QByteArray kSession
    = R"({"authenticated":true,"customer_id":"cust-1","email":"ada@example.com","enterprise":false})";

class TrustedAuthoritiesTest : public ConsoleFixture {
protected:
    TrustedAuthoritiesTest()
        : original(QSslConfiguration::defaultConfiguration())
    {
        // Other tests of this process may have trusted the fake's certificate: start
        // from the system's authorities alone.
        QSslConfiguration plain = original;
        plain.setCaCertificates(QSslConfiguration::systemCaCertificates());
        QSslConfiguration::setDefaultConfiguration(plain);
        fake.on("GET", "/api/session").json(200, kSession);
    }
    ~TrustedAuthoritiesTest() override { QSslConfiguration::setDefaultConfiguration(original); }

    void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A session request over https to the fake, by a client made now.
    bool reachesOverHttps()
    {
        APIClient https(fake.url(FakeConsole::Scheme::https, FakeConsole::localHost),
                        QSet<QString>{FakeConsole::localHost});
        https.transport().setToken(QStringLiteral("t"));
        try {
            runSync(https.account().fetchSession());
            return true;
        } catch (const APIError &e) {
            EXPECT_EQ(e.kind(), APIError::Kind::transport);
            return false;
        }
    }

    const QSslConfiguration original;
    QTemporaryDir folder;
};

TEST_F(TrustedAuthoritiesTest, ABundleFileIsTrustedBesideTheSystemsAuthorities)
{
    ASSERT_FALSE(reachesOverHttps());

    const QString bundle = QDir(folder.path()).filePath(QStringLiteral("corp-bundle.pem"));
    // A bundle as organisations hand it out: text around the certificate.
    write(bundle, "# Northwind internal CA\n" + FakeConsole::certificate().toPem() + "\n");
    EXPECT_EQ(TrustedAuthorities::add(bundle, QString()), 1);
    EXPECT_TRUE(reachesOverHttps());

    const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    for (const QSslCertificate &system : QSslConfiguration::systemCaCertificates())
        EXPECT_TRUE(trusted.contains(system));
    // Added once only.
    EXPECT_EQ(TrustedAuthorities::add(bundle, QString()), 0);
    EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates().size(), trusted.size());
}

TEST_F(TrustedAuthoritiesTest, CertificateFoldersAreReadAndWhatIsNoCertificateChangesNothing)
{
    const QString empty = QDir(folder.path()).filePath(QStringLiteral("empty"));
    const QString certs = QDir(folder.path()).filePath(QStringLiteral("certs"));
    ASSERT_TRUE(QDir().mkpath(empty) && QDir().mkpath(certs));
    write(QDir(certs).filePath(QStringLiteral("README")), "not a certificate\n");
    const QString garbage = QDir(folder.path()).filePath(QStringLiteral("garbage.pem"));
    write(garbage, "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");

    const QList<QSslCertificate> before = QSslConfiguration::defaultConfiguration().caCertificates();
    EXPECT_EQ(TrustedAuthorities::add(garbage, empty + QStringLiteral(":") + certs), 0);
    EXPECT_EQ(TrustedAuthorities::add(QDir(folder.path()).filePath(QStringLiteral("missing.pem")),
                                      QStringLiteral("/no/such/folder")),
              0);
    EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates(), before);
    EXPECT_FALSE(reachesOverHttps());

    // OpenSSL's hashed name, in the second folder of the list.
    write(QDir(certs).filePath(QStringLiteral("5a1b2c3d.0")), FakeConsole::certificate().toPem());
    EXPECT_EQ(TrustedAuthorities::add(QString(), empty + QStringLiteral(":") + certs), 1);
    EXPECT_TRUE(reachesOverHttps());
}

}  // namespace

// The system's own bundle and folder, as many machines name them in these variables:
// already trusted, so nothing is read (a launch would otherwise parse every
// certificate of the system) and nothing changes.
TEST_F(TrustedAuthoritiesTest, TheSystemsOwnBundleAndFolderAreNotReadAgain)
{
    const QList<QSslCertificate> before = QSslConfiguration::defaultConfiguration().caCertificates();
    for (const auto &[file, dirs] :
         {std::pair{QStringLiteral("/etc/ssl/certs/ca-certificates.crt"), QStringLiteral("/etc/ssl/certs")},
          std::pair{QString(), QStringLiteral("/etc/ssl/certs/:/usr/lib/ssl/certs")}}) {
        EXPECT_EQ(TrustedAuthorities::add(file, dirs), 0) << file.toStdString() << " " << dirs.toStdString();
    }
    EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates(), before);
}
