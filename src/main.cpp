#include "api/APIClient.h"
#include "api/TrustedAuthorities.h"
#include "app/KestrovaApp.h"
#include "base/StartupHeap.h"
#include "session/SessionTokenStore.h"
#include "platform/UpdateChecker.h"

#include <QApplication>
#include <QFontDatabase>
#include <QTextStream>

#include <atomic>
#include <cstring>
#include <fontconfig/fontconfig.h>
#include <thread>
#include <utility>

int main(int argc, char **argv)
{
    prepareStartupHeap();
    // Answered before anything starts: no display is needed, and a running client's
    // single-instance socket, the secret store and the network are left alone.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            QTextStream(stdout) << "Kestrova " << UpdateChecker::builtInVersion() << Qt::endl;
            return 0;
        }
    }

    // A developer's console (for example dev/fake-console) instead of the built-in one.
    // Its session token lives under an account of its own: the built-in console's
    // token is never sent to it, and its token never replaces the built-in one.
    std::optional<QUrl> consoleOverride;
    const QString consoleBase = qEnvironmentVariable("KESTROVA_CONSOLE_BASE");
    if (!consoleBase.isEmpty()) {
        QString problem;
        consoleOverride = KestrovaApp::consoleBaseOverride(consoleBase, &problem);
        if (!consoleOverride) {
            QTextStream(stderr) << problem << Qt::endl;
            return 2;
        }
    }
    const QString tokenAccount = consoleOverride ? SessionTokenStore::accountFor(*consoleOverride)
                                                 : SessionTokenStore::builtInAccount;

    // The font database is read on a thread of its own while the window is made; the
    // first text measured waits for it if it is not ready by then. fontconfig's part
    // (its configuration and font cache, most of the work) needs no application
    // object and starts at once; Qt's list of families follows once the application
    // exists.
    std::atomic_flag applicationMade;
    std::thread fonts([&applicationMade] {
        FcInit();
        applicationMade.wait(false);
        QFontDatabase::families();
    });
    QApplication qtApp(argc, argv);
    applicationMade.test_and_set();
    applicationMade.notify_one();
    // Joined before the application goes.
    struct Join {
        std::thread &thread;
        ~Join() { thread.join(); }
    } joinFonts{fonts};
    // The stored session is read from the secret store (on the store's own thread)
    // while the window is made; the restore takes the answer. (The store's thread
    // needs the application object for its event loop.)
    SessionTokenStore::readAhead(tokenAccount);
    QApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QApplication::setApplicationName(QStringLiteral("Kestrova"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kestrova"));
    QApplication::setApplicationVersion(UpdateChecker::builtInVersion());
    QApplication::setDesktopFileName(QStringLiteral("ai.kestrova.Kestrova"));

    // An organisation's own certificate authority, named the OpenSSL way, before the
    // first connection.
    TrustedAuthorities::addFromEnvironment();

    KestrovaApp::Options options;
    if (consoleOverride) {
        APIClient::configureShared(*consoleOverride);
        options.dependencies.tokenAccount = tokenAccount;
    }

    KestrovaApp app(std::move(options));
    if (!app.start())
        return 0;  // The running client shows its window instead.
    return qtApp.exec();
}
