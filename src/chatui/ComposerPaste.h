#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class QMimeData;

// What a paste into the chat hands over instead of text: images (as PNG bytes, or
// the bytes of a local image file) and very long text (kept as a text file).
//
// Nothing here touches the network: a link that is not a local file is never
// fetched, so such a paste goes into the field as text.
namespace ComposerPaste {

// More user-perceived characters than this turn a pasted text into an attachment.
inline constexpr int largeTextLimit = 100'000;
// A local file larger than this is not read as a pasted image.
inline constexpr qint64 pastedFileLimit = 64LL * 1024 * 1024;

// The images of a paste, first kind that yields any: PNG data; else TIFF data,
// re-encoded as PNG; else the image object, as PNG; else the local files among the
// links whose bytes read as an image (PNG files as they are, other images
// re-encoded as PNG). Empty when the paste holds no image.
QList<QByteArray> readPasteboardImages(const QMimeData *mime);

// Whether the paste offers an image at all (cheap: local files are only sniffed).
bool hasImage(const QMimeData *mime);

// The bytes of a local file when they are an image that may be pasted, as PNG
// (PNG files unchanged); none for anything else, a missing file or one too large.
std::optional<QByteArray> localImageBytes(const QString &path);

// Whether a pasted text is long enough to go in as a file.
bool isLargeText(const QString &text);

// "pasted-" + the first 8 hexadecimal digits of a new upper-case UUID + ".txt".
QString pastedTextFileName();

}  // namespace ComposerPaste
