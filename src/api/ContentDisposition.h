#pragma once

#include <QString>

#include <optional>

// The file name that a "Content-Disposition" header value names: an extended
// "filename*=" (charset and language ignored, percent-decoded) wins over a plain
// "filename=" (outer double quotes removed). None when it names none.
std::optional<QString> contentDispositionFilename(const std::optional<QString> &header);

// Percent-decodes `text`; none when an escape is malformed or the bytes are not UTF-8.
std::optional<QString> percentDecodedStrict(const QString &text);
