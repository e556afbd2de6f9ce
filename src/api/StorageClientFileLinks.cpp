/*
 * Recognises links to the storage download endpoint and fetches the file behind one into the local
 * cache. A download first has the link accepted, then rebuilds its query, and from the rebuilt
 * items and the caller's scope works out the cache folder. The answer lands in a temporary file
 * there and is moved to its final name only once it has arrived.
 */
#include "api/StorageClient.h"

#include "api/ContentDisposition.h"
#include "base/UuidText.h"
#include "records/LocalFiles.h"

#include <QDir>
#include <QFile>
#include <QUrlQuery>

namespace {

const QString kNotAFileLink = QStringLiteral("That link isn't a Kestrova file link.");
const QString kCouldNotSave = QStringLiteral("Couldn't save the downloaded file. Free up some space and try again.");

}  // namespace

// Accepts two shapes: a link with neither scheme nor host, and an https link to a trusted host on
// the default port. The decoded path must match exactly, so a trailing slash is refused.
bool StorageClient::isFileLink(const QUrl &url) const
{
    if (!url.isValid() || url.path(QUrl::FullyDecoded) != QLatin1String("/api/stackmere/download"))
        return false;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return url.scheme().isEmpty();
    // Any user part, even an empty one ("https://@host"), disqualifies the link.
    return url.scheme().toLower() == QLatin1String("https") && m_transport.trustedHosts().contains(host)
           && !url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@')) && (url.port() == -1 || url.port() == 443);
}

// Takes the last path segment of the first "key" item: "reports/a+b.pdf/" gives "a b.pdf", and a
// key of slashes alone gives nothing.
std::optional<QString> StorageClient::fileLinkKey(const QUrl &url)
{
    if (!url.isValid() || !url.hasQuery())
        return std::nullopt;
    for (const auto &[name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (name != QLatin1String("key"))
            continue;
        QString path = value;
        // QUrlQuery leaves "+" as it is, so spaces written the form way are turned back here.
        path.replace(QLatin1Char('+'), QLatin1Char(' '));
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        return last.isEmpty() ? std::nullopt : std::optional<QString>(last);
    }
    return std::nullopt;
}

// The first item of that name decides: if its value is empty the result is nothing, even when a
// later one has a value.
std::optional<QString> StorageClient::queryValue(const QString &name, const StorageQuery &items)
{
    for (const auto &[itemName, value] : items)
        if (itemName == name)
            return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    return std::nullopt;
}

QCoro::Task<QString> StorageClient::downloadFileLink(QUrl link, StackmereScope scope, CancelToken token)
{
    if (!isFileLink(link))
        throw StackmereError::invalid(kNotAFileLink);
    QUrl target = link;
    if (target.host().isEmpty()) {
        // A link relative to the service goes to the service's own origin (the
        // built-in origin has no port; a test origin keeps its own).
        target.setScheme(m_transport.base().scheme());
        target.setHost(m_transport.base().host());
        target.setPort(m_transport.base().port());
    }

    // Items that name the user are not passed on, nor a "format" of the link's own.
    QStringList kept;
    // Works on the encoded text, so that kept items go out exactly as they came; the name is
    // decoded and lowercased only for the comparison, so "FORMAT=raw" is dropped too.
    for (const QString &item : link.query(QUrl::FullyEncoded).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const QString rawName = item.section(QLatin1Char('='), 0, 0);
        const QString name = percentDecodedStrict(rawName).value_or(rawName).toLower();
        if (name == QLatin1String("format") || identityQueryKeys().contains(name))
            continue;
        kept.append(item);
    }
    kept.append(QStringLiteral("format=proxy"));
    const QString rebuilt = kept.join(QLatin1Char('&'));
    // Strict mode makes the address invalid on a malformed query instead of repairing it, which
    // the next check relies on.
    target.setQuery(rebuilt, QUrl::StrictMode);
    if (!target.isValid())
        throw StackmereError::invalid(kNotAFileLink);

    const StorageQuery items = QUrlQuery(rebuilt).queryItems(QUrl::FullyDecoded);
    // The cache identity is the file id, else bucket and key joined by "|", which keeps "ab" with
    // "c" apart from "a" with "bc".
    const QString item = queryValue(QStringLiteral("file_id"), items)
                             .value_or(queryValue(QStringLiteral("bucket"), items).value_or(QString()) + QLatin1Char('|')
                                       + queryValue(QStringLiteral("key"), items).value_or(QString()));
    // Without an etag the hash of the rebuilt query stands in as the version.
    const QString version = queryValue(QStringLiteral("etag"), items).value_or(sha256Hex(rebuilt));
    // The link may name its own customer and role, but the account is the caller's in either case.
    StackmereScope linkScope;
    linkScope.accountId = scope.accountId;
    linkScope.customerId = queryValue(QStringLiteral("customer_id"), items).value_or(scope.customerId);
    linkScope.roleId = queryValue(QStringLiteral("role_id"), items).value_or(scope.roleId);
    const QDir folder(cacheDirectory(linkScope, item, version));
    // In the same folder as the final file, so that the move stays within one directory; the fresh
    // UUID keeps simultaneous downloads apart.
    const QString temporary = folder.filePath(QStringLiteral(".download-") + newUuidText());

    const APITransport::Answer answer = co_await downloadToFile(storageRequest(target, "GET"), temporary, {}, token);

    std::optional<QString> disposition;
    for (const auto &[headerName, value] : answer.headers)
        if (headerName.compare("Content-Disposition", Qt::CaseInsensitive) == 0) {
            disposition = QString::fromUtf8(value);
            break;
        }
    // The server's name wins, then the link's key, then "download". The first two come from
    // outside, so the result goes through sanitizeFilename before it becomes part of a path.
    const QString name = contentDispositionFilename(disposition)
                             .value_or(fileLinkKey(link).value_or(QStringLiteral("download")));
    const QString finalPath = folder.filePath(sanitizeFilename(name));
    // One step from the earlier copy to the new one: a move that fails leaves the
    // earlier copy as it was.
    if (!replaceFile(temporary, finalPath)) {
        QFile::remove(temporary);
        throw StackmereError::transport(kCouldNotSave);
    }
    co_return finalPath;
}
