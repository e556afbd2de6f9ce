/*
 * Loads the PDF module at run time and checks that it fits this program. api() runs load() over
 * searchPaths() once and keeps the outcome; each failure yields nullptr and a sentence for the
 * user.
 */
#include "files/PdfModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace PdfModule {

namespace {
constexpr char entryName[] = "kestrova_pdf_module";
const QString fileName = QStringLiteral("kestrova-pdf.so");
}  // namespace

// For a program in /opt/k/bin this gives /opt/k/lib/kestrova first, then /opt/k/bin/lib/kestrova.
QStringList searchPaths()
{
    const QString dir = QCoreApplication::applicationDirPath();
    return {QDir::cleanPath(dir + QStringLiteral("/../lib/kestrova/") + fileName),
            QDir::cleanPath(dir + QStringLiteral("/lib/kestrova/") + fileName)};
}

const Api *load(const QStringList &paths, QString *problem)
{
    const auto fail = [problem](const QString &why) -> const Api * {
        if (problem)
            *problem = why;
        return nullptr;
    };
    for (const QString &path : paths) {
        // Only a missing file moves the search on; the first one present decides, even if it fails
        // to load.
        if (!QFileInfo(path).isFile())
            continue;
        QLibrary library(path);
        using Entry = const Api *(*) ();
        const auto entry = reinterpret_cast<Entry>(library.resolve(entryName));
        if (!entry) {
            // Read before unload(), which may change the library's error text.
            const QString why = library.errorString();
            // A library without the entry is not ours: nothing of it is kept.
            library.unload();
            return fail(QStringLiteral("Kestrova's PDF viewer could not be loaded (%1).").arg(why));
        }
        const Api *api = entry();
        if (!api || api->abiVersion != abiVersion) {
            library.unload();
            return fail(QStringLiteral("Kestrova's PDF viewer (%1) belongs to another version of Kestrova.")
                            .arg(QDir::toNativeSeparators(path)));
        }
        // Left loaded for good: the views it makes use its code until the process ends.
        return api;
    }
    return fail(QStringLiteral("Kestrova's PDF viewer (%1) is not installed.").arg(fileName));
}

const Api *api(QString *problem)
{
    static QString failure;
    // Initialised once, so a failure is remembered too, and a module installed later is found only
    // after a restart.
    static const Api *const loaded = load(searchPaths(), &failure);
    if (!loaded && problem)
        *problem = failure;
    return loaded;
}

}  // namespace PdfModule
