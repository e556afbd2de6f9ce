// Addresses found in plain text, the checks behind autolinks, and what a clicked
// link hands to the desktop.

#include "FuzzSupport.h"

#include "ui/LinkDetector.h"
#include "ui/LinkOpener.h"

#include <QUrlQuery>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    // Matches come in order, inside the text, never overlapping, never empty.
    qsizetype end = 0;
    for (const LinkDetector::Match &match : LinkDetector::shared().matches(text)) {
        FUZZ_CHECK(match.start >= end);
        FUZZ_CHECK(match.length > 0);
        FUZZ_CHECK(match.start + match.length <= text.size());
        end = match.start + match.length;
    }
    LinkDetector::isAbsoluteURI(text);
    LinkDetector::isEmailAddress(text);

    // Whatever the link, the desktop gets only web links and mail links, and a mail
    // link only with the fields that fill in a message.
    const LinkOpener::ScopedDesktop desktop([](const QUrl &url) {
        const QString scheme = url.scheme();
        FUZZ_CHECK(scheme == QLatin1String("mailto") || scheme.toLower() == QLatin1String("http")
                   || scheme.toLower() == QLatin1String("https"));
        if (scheme == QLatin1String("mailto")) {
            for (const auto &[name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
                const QString field = name.trimmed().toLower();
                FUZZ_CHECK(field == QLatin1String("subject") || field == QLatin1String("body")
                           || field == QLatin1String("cc") || field == QLatin1String("bcc"));
            }
        }
        return true;
    });
    for (const QUrl &url : {QUrl(text), QUrl(text, QUrl::StrictMode), QUrl(QStringLiteral("mailto:") + text)})
        LinkOpener::open(url);
    return 0;
}
