/*
 * Turns paste data into PNG bytes and names the file for a long text, keeping no state between
 * calls. A paste is tried kind by kind, and the first kind that yields an image ends the search.
 * Local files pass a format sniff by content, then a size-limited read, then a full decode. The
 * quick test for an image skips the decoding, so it can say yes where reading the images later
 * yields none.
 */
#include "chatui/ComposerPaste.h"

#include "base/TextUnits.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace ComposerPaste {

namespace {

const QString kPng = QStringLiteral("image/png");
const QString kTiff = QStringLiteral("image/tiff");

std::optional<QByteArray> toPng(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || out.isEmpty())
        return std::nullopt;
    return out;
}

std::optional<QByteArray> decodeToPng(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The format is found from the bytes alone. A failed read gives a null image, which toPng
    // turns into none.
    reader.setDecideFormatFromContent(true);
    return toPng(reader.read());
}

// The local file a link names, when it is one.
std::optional<QString> localPath(const QUrl &url)
{
    if (!url.isValid() || !url.isLocalFile())
        return std::nullopt;
    const QString path = url.toLocalFile();
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

// The image format of a local file by its content; empty when it is no image.
QByteArray sniffImageFormat(const QString &path)
{
    const QFileInfo info(path);
    // Folders and missing paths stop here, before any content is read. A file of exactly
    // pastedFileLimit bytes still passes.
    if (!info.isFile() || info.size() <= 0 || info.size() > pastedFileLimit)
        return {};
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    // A quick look at the data, not a decode: a damaged image can pass here and still fail in
    // localImageBytes.
    if (!reader.canRead())
        return {};
    return reader.format();
}

}  // namespace

std::optional<QByteArray> localImageBytes(const QString &path)
{
    const QByteArray format = sniffImageFormat(path);
    if (format.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Asks for one byte past the limit, so a file that grew after the sniff shows up as too large
    // instead of being cut at 64 MiB.
    const QByteArray bytes = file.read(pastedFileLimit + 1);
    if (bytes.isEmpty() || bytes.size() > pastedFileLimit)
        return std::nullopt;
    if (format == "png") {
        // Read whole: a PNG whose data is cut or damaged is not pasted.
        QImage probe;
        if (!probe.loadFromData(bytes, "PNG"))
            return std::nullopt;
        return bytes;
    }
    // Pasted images are kept as PNG, so any other image is re-encoded.
    return decodeToPng(bytes);
}

QList<QByteArray> readPasteboardImages(const QMimeData *mime)
{
    if (!mime)
        return {};
    if (mime->hasFormat(kPng)) {
        const QByteArray png = mime->data(kPng);
        // Empty PNG data does not end the search; the other kinds still get their turn.
        if (!png.isEmpty())
            return {png};
    }
    if (mime->hasFormat(kTiff)) {
        if (const std::optional<QByteArray> png = decodeToPng(mime->data(kTiff)))
            return {*png};
    }
    if (mime->hasImage()) {
        if (const std::optional<QByteArray> png = toPng(qvariant_cast<QImage>(mime->imageData())))
            return {*png};
    }
    if (mime->hasUrls()) {
        QList<QByteArray> files;
        // Links that yield no image are skipped without failing the rest: one PNG among three
        // links gives a list of one.
        for (const QUrl &url : mime->urls()) {
            const std::optional<QString> path = localPath(url);
            if (!path)
                continue;
            if (const std::optional<QByteArray> bytes = localImageBytes(*path))
                files.append(*bytes);
        }
        if (!files.isEmpty())
            return files;
    }
    return {};
}

bool hasImage(const QMimeData *mime)
{
    if (!mime)
        return false;
    if (mime->hasFormat(kPng) || mime->hasFormat(kTiff) || mime->hasImage())
        return true;
    if (mime->hasUrls()) {
        for (const QUrl &url : mime->urls()) {
            if (const std::optional<QString> path = localPath(url); path && !sniffImageFormat(*path).isEmpty())
                return true;
        }
    }
    return false;
}

// The limit itself is still text: exactly 100,000 characters are not large. A text of 75,000 emoji
// with two code units each has 150,000 units, passes the first test, and is then found short
// enough by the count.
bool isLargeText(const QString &text)
{
    // Never more characters than code units, so a short text is not counted.
    return text.size() > largeTextLimit && graphemeCount(text) > largeTextLimit;
}

QString pastedTextFileName()
{
    // The first group of a UUID is eight digits long, so left(8) ends just before the first
    // hyphen.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return QStringLiteral("pasted-") + uuid.left(8) + QStringLiteral(".txt");
}

}  // namespace ComposerPaste
