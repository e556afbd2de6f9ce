#include "api/APIClient.h"
#include "app/KestrovaApp.h"

#include <QApplication>
#include <QTextStream>

#ifndef KESTROVA_VERSION
#define KESTROVA_VERSION "0.0.0"
#endif

int main(int argc, char **argv)
{
    QApplication qtApp(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QApplication::setApplicationName(QStringLiteral("Kestrova"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kestrova"));
    QApplication::setApplicationVersion(QStringLiteral(KESTROVA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("ai.kestrova.Kestrova"));

    // A developer's console (for example dev/fake-console) instead of the built-in one.
    const QString consoleBase = qEnvironmentVariable("KESTROVA_CONSOLE_BASE");
    if (!consoleBase.isEmpty()) {
        QString problem;
        const std::optional<QUrl> base = KestrovaApp::consoleBaseOverride(consoleBase, &problem);
        if (!base) {
            QTextStream(stderr) << problem << Qt::endl;
            return 2;
        }
        APIClient::configureShared(*base);
    }

    KestrovaApp app;
    if (!app.start())
        return 0; // The running client shows its window instead.
    return qtApp.exec();
}
