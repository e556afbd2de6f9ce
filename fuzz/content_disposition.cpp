// The file name of a "Content-Disposition" header, and strict percent decoding.

#include "FuzzSupport.h"

#include "api/ContentDisposition.h"

#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    contentDispositionFilename(text);
    contentDispositionFilename(std::nullopt);

    if (const auto decoded = percentDecodedStrict(text)) {
        // Decoding never makes a text longer, and what decodes is proper UTF-8.
        FUZZ_CHECK(decoded->size() <= text.size());
        FUZZ_CHECK(QString::fromUtf8(decoded->toUtf8()) == *decoded);
    }
    // Any text, percent-encoded, decodes back to itself.
    const QString valid = QString::fromUtf8(text.toUtf8());
    const auto back = percentDecodedStrict(QString::fromLatin1(QUrl::toPercentEncoding(valid)));
    FUZZ_CHECK(back && *back == valid);
    return 0;
}
