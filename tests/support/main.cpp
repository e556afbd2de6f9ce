#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "base/UserDefaults.h"
#include "support/NotificationStandIn.h"

// Made for each test executable by kestrova_tests().
extern const char kestrovaTestScreen[];
extern const char kestrovaTestScale[];

int main(int argc, char **argv)
{
    // Tests never touch the user's own folders or settings.
    static QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", QDir(home.path()).filePath(QStringLiteral("cache")).toUtf8());
    qputenv("XDG_CONFIG_HOME", QDir(home.path()).filePath(QStringLiteral("config")).toUtf8());
    if (qEnvironmentVariableIsEmpty("KESTROVA_KEEP_DATA_HOME"))
        qputenv("XDG_DATA_HOME", QDir(home.path()).filePath(QStringLiteral("data")).toUtf8());
    // Offscreen, on the screen this executable was built for (the same from ctest,
    // by hand or under scripts/stress-tests).
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen")
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + kestrovaTestScreen);
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR") && kestrovaTestScale[0] != '\0')
        qputenv("QT_SCALE_FACTOR", kestrovaTestScale);

    // File dialogs are the application's own widgets, so tests can drive them.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QApplication::setApplicationName(QStringLiteral("KestrovaTests"));
    UserDefaults::useFile(QDir(home.path()).filePath(QStringLiteral("defaults.ini")));

    // Whatever a test posts to the desktop's notification service reaches a stand-in,
    // never a daemon of the machine started by the bus.
    NotificationStandIn notifications;

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
