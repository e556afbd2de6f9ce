// Internet date-times as the records carry them.

#include "FuzzSupport.h"

#include "base/Iso8601.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto optional = parseIso8601(text, Iso8601Fraction::Optional);
    const auto without = parseIso8601(text, Iso8601Fraction::Without);
    const auto with = parseIso8601(text, Iso8601Fraction::With);
    // Optional accepts exactly what one of the other two accepts, and reads it the same.
    FUZZ_CHECK(optional.has_value() == (without.has_value() || with.has_value()));
    FUZZ_CHECK(!(without && with));
    if (optional) {
        FUZZ_CHECK(optional->isValid());
        FUZZ_CHECK(*optional == (without ? *without : *with));
        // What the client writes, it reads back as the same moment.
        const auto back = parseIso8601(formatIso8601(*optional, true), Iso8601Fraction::With);
        FUZZ_CHECK(back && *back == *optional);
    }
    return 0;
}
