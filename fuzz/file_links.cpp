// Links pasted into the chat that may point at stored files: which are the
// service's own, and the file name a link's key gives.

#include "FuzzSupport.h"

#include "api/APIClient.h"
#include "api/StorageClient.h"
#include "records/LocalFiles.h"

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    static APIClient client(QUrl(QStringLiteral("https://console.kestrova.ai")),
                            QSet<QString>{QStringLiteral("console.kestrova.ai"), QStringLiteral("files.kestrova.ai")});
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QUrl &url : {QUrl(text), QUrl(text, QUrl::StrictMode), QUrl::fromUserInput(text)}) {
        if (client.storage().isFileLink(url)) {
            // Only relative links or https on the service's own hosts, with no user part.
            const QString host = url.host().toLower();
            FUZZ_CHECK(
                host.isEmpty()
                || (url.scheme().toLower() == QLatin1String("https")
                    && (host == QLatin1String("console.kestrova.ai") || host == QLatin1String("files.kestrova.ai"))));
            FUZZ_CHECK(url.userInfo().isEmpty());
            FUZZ_CHECK(url.port() == -1 || url.port() == 443);
        }
        if (const auto key = StorageClient::fileLinkKey(url)) {
            // A key names one file: never empty, never a path.
            FUZZ_CHECK(!key->isEmpty());
            FUZZ_CHECK(!key->contains(QLatin1Char('/')));
            const QString safe = sanitizeFilename(*key);
            FUZZ_CHECK(!safe.isEmpty() && !safe.contains(QLatin1Char('/')));
        }
    }
    return 0;
}
