// File names from outside (a download's header, a link's key, a stored name) made
// into one plain local file name.

#include "FuzzSupport.h"

#include "records/LocalFiles.h"

#include <QTextBoundaryFinder>

namespace {

// User-perceived characters.
qsizetype characters(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    const QString name = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QString &input : {name, lastPathComponent(name)}) {
        const QString safe = sanitizeFilename(input);
        FUZZ_CHECK(!safe.isEmpty());
        FUZZ_CHECK(!safe.startsWith(QLatin1Char('.')));
        FUZZ_CHECK(safe.toUtf8().size() <= 255);
        // 180 characters, unless the extension alone is longer (one stem character stays).
        const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
        FUZZ_CHECK(characters(safe) <= 180 || (dot >= 0 && characters(safe.left(dot)) == 1));
        for (const QChar c : safe) {
            FUZZ_CHECK(c != QLatin1Char('/') && c != QLatin1Char('\\') && c != QLatin1Char(':'));
            // Control characters of the C0 range and DEL: those that end or split
            // lines and paths. (C1 controls are kept, as other characters are.)
            FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7F);
        }
        FUZZ_CHECK(safe != QLatin1String(".") && safe != QLatin1String(".."));
        // Sanitising again keeps it a safe name (not always the same one: a cut
        // may leave white space at the end, or dots may uncover a space in front).
        FUZZ_CHECK(!sanitizeFilename(safe).isEmpty());
    }
    return 0;
}
