#include "records/LocalFiles.h"

#include "base/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstdio>

namespace {

const QString kRootFolder = QStringLiteral("kvt-stackmere");
const QString kStagingFolder = QStringLiteral("staging");
const QString kFallbackName = QStringLiteral("file");
constexpr int kMaxCharacters = 180;
// The usual limit of one file-name component on local file systems.
constexpr qsizetype kMaxNameBytes = 255;

QString rootFolder()
{
    return Paths::temporaryFolder() + QLatin1Char('/') + kRootFolder;
}

// Control characters and DEL dropped; separators that could make a path made "_";
// a lone surrogate (no real character) becomes U+FFFD.
QString replaceUnsafeScalars(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            out.append(c);
            out.append(name.at(++i));
            continue;
        }
        if (c.isSurrogate()) {
            out.append(QChar(QChar::ReplacementCharacter));
            continue;
        }
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F)
            continue;
        if (u == u'/' || u == u':' || u == u'\\')
            out.append(QLatin1Char('_'));
        else
            out.append(c);
    }
    return out;
}

bool isOuterSpace(QChar c)
{
    const char16_t u = c.unicode();
    switch (c.category()) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        break;
    }
    return (u >= 0x09 && u <= 0x0D) || u == 0x85;
}

QString trimOuterSpace(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isOuterSpace(text.at(begin)))
        ++begin;
    while (end > begin && isOuterSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// The user-perceived characters of a text, in order.
QStringList characters(const QString &text)
{
    QStringList out;
    if (text.isEmpty())
        return out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        if (next > start)
            out.append(text.mid(start, next - start));
        start = next;
    }
    return out;
}

// Index (in code units) of the dot that starts the extension: the last ".", also one
// that a combining mark makes part of a larger character. -1 when there is no
// extension (no dot, or the name starts or ends with it). Counting the extension from
// the last dot character instead would take a dot with a mark for part of a long
// "extension" and let the name run past the limit.
qsizetype extensionDot(const QString &text)
{
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 || dot == text.size() - 1 ? -1 : dot;
}

QString joined(const QStringList &chars, qsizetype from, qsizetype count)
{
    return chars.mid(from, count).join(QString());
}

// The longest run of whole characters from `chars` whose UTF-8 fits `budget` bytes.
// Measured on the text as joined so far: characters measured one by one can add up
// to less than their join (a surrogate pair split between two of them).
QString fittingPrefix(const QStringList &chars, qsizetype count, qsizetype budget)
{
    QString out;
    for (qsizetype i = 0; i < count; ++i) {
        const QString longer = out + chars.at(i);
        if (longer.toUtf8().size() > budget)
            break;
        out = longer;
    }
    return out;
}

// Caps a name at the file system's byte limit, cutting whole characters and keeping
// the extension when the stem can keep at least one character beside it.
QString capBytes(const QString &name)
{
    if (name.toUtf8().size() <= kMaxNameBytes)
        return name;
    const qsizetype dot = extensionDot(name);
    if (dot > 0) {
        const QString suffix = name.mid(dot);
        const qsizetype budget = kMaxNameBytes - suffix.toUtf8().size();
        const QStringList stemChars = characters(name.left(dot));
        const QString stem = fittingPrefix(stemChars, stemChars.size(), budget);
        if (!stem.isEmpty() && (stem + suffix).toUtf8().size() <= kMaxNameBytes)
            return stem + suffix;
    }
    const QStringList chars = characters(name);
    const QString cut = fittingPrefix(chars, chars.size(), kMaxNameBytes);
    return cut.isEmpty() ? kFallbackName : cut;
}

}  // namespace

QString hexString(const QByteArray &digest)
{
    return QString::fromLatin1(digest.toHex());
}

QString sha256Hex(const QString &text)
{
    return hexString(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256));
}

QString cacheDirectory(const StackmereScope &scope, const QString &a, const QString &b)
{
    const QString folder = rootFolder() + QLatin1Char('/') + sha256Hex(scope.accountId) + QLatin1Char('/')
                           + sha256Hex(scope.customerId + QLatin1Char('|') + scope.roleId) + QLatin1Char('/')
                           + sha256Hex(a) + QLatin1Char('-') + sha256Hex(b);
    Paths::makePrivateFolder(folder);
    return folder;
}

QString sanitizeFilename(const QString &name)
{
    QString text = trimOuterSpace(replaceUnsafeScalars(name));
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String(".."))
        return kFallbackName;
    qsizetype dots = 0;
    while (dots < text.size() && text.at(dots) == QLatin1Char('.'))
        ++dots;
    text.remove(0, dots);
    if (text.isEmpty())
        return kFallbackName;

    const QStringList chars = characters(text);
    if (chars.size() <= kMaxCharacters)
        return capBytes(text);
    const qsizetype dot = extensionDot(text);
    if (dot < 0)
        return capBytes(joined(chars, 0, kMaxCharacters));
    const QString suffix = text.mid(dot);
    const QStringList stem = characters(text.left(dot));
    // The stem gives way to the extension, down to one character. Counted on the
    // joined name: characters can join or split where stem and extension meet.
    qsizetype keep = std::clamp<qsizetype>(kMaxCharacters - characters(suffix).size(), 1, stem.size());
    QString cut = joined(stem, 0, keep) + suffix;
    for (qsizetype over = characters(cut).size() - kMaxCharacters; over > 0 && keep > 1;
         over = characters(cut).size() - kMaxCharacters) {
        keep = std::max<qsizetype>(1, keep - over);
        cut = joined(stem, 0, keep) + suffix;
    }
    return capBytes(cut);
}

bool replaceFile(const QString &source, const QString &destination)
{
    // POSIX rename replaces an existing file atomically (QFile::rename refuses to
    // replace, and removing first would lose the earlier copy when the move fails).
    if (!QFileInfo(source).isFile())
        return false;
    return std::rename(QFile::encodeName(source).constData(), QFile::encodeName(destination).constData()) == 0;
}

void clearLocalFiles(const QString &accountId)
{
    const QString root = rootFolder();
    QDir(root + QLatin1Char('/') + sha256Hex(accountId)).removeRecursively();
    QDir(root + QLatin1Char('/') + kStagingFolder).removeRecursively();
}

QString lastPathComponent(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}
