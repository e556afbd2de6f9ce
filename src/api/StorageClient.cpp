/*
 * Builds the addresses and requests for file storage and decides which refusals mean the session
 * has ended. storageURL encodes names and values itself, because QUrl alone would leave some
 * reserved characters as they are. Requests are then built by the shared transport, and
 * noticeSessionExpiry looks at the answers' status and body.
 */
#include "api/StorageClient.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace {

// Strict query encoding: every UTF-8 byte outside the allowed set becomes "%XX".
QString encodeStrict(const QString &text)
{
    const QByteArray &allowed = StorageClient::storageQueryAllowed();
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    const QByteArray bytes = text.toUtf8();
    // At worst each byte becomes three, so the appends never need to reallocate.
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        if (allowed.contains(c)) {
            out.append(c);
        } else {
            // Where char is signed, a byte such as 0xC3 is negative and would index outside the
            // table; unsigned, "é" (C3 A9) becomes "%C3%A9".
            const auto b = static_cast<unsigned char>(c);
            out.append('%');
            out.append(hex[b >> 4]);
            out.append(hex[b & 0x0F]);
        }
    }
    return QString::fromLatin1(out);
}

}  // namespace

const QByteArray &StorageClient::storageQueryAllowed()
{
    static const QByteArray allowed("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/");
    return allowed;
}

const QStringList &StorageClient::identityQueryKeys()
{
    static const QStringList keys{QStringLiteral("owner_user_id"), QStringLiteral("user_id"), QStringLiteral("actor"),
                                  QStringLiteral("authcid"), QStringLiteral("authenticated_customer_id")};
    return keys;
}

const QStringList &StorageClient::officeExtensions()
{
    static const QStringList extensions{QStringLiteral("docx"), QStringLiteral("doc"), QStringLiteral("pptx"),
                                        QStringLiteral("ppt")};
    return extensions;
}

QUrl StorageClient::storageURL(const QString &path, const StorageQuery &query) const
{
    QUrl url = m_transport.base();
    if (!url.isValid())
        throw StackmereError::invalid();
    url.setPath(path);
    if (query.isEmpty()) {
        // A null string removes the query together with its "?"; an empty one would leave a lone
        // "?".
        url.setQuery(QString());
    } else {
        QStringList items;
        items.reserve(query.size());
        for (const auto &[name, value] : query)
            items.append(encodeStrict(name) + QLatin1Char('=') + encodeStrict(value));
        // Already encoded: QUrl keeps these escapes as they are.
        url.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    }
    // Checked again because setting the parts can spoil a good base, for example a path without
    // its leading slash after a host.
    if (!url.isValid())
        throw StackmereError::invalid();
    return url;
}

APITransport::Request StorageClient::storageRequest(const QUrl &url, const QByteArray &method,
                                                    const std::optional<QJsonObject> &body) const
{
    // The same header and length rules as console requests; every transfer already
    // skips the local cache.
    return m_transport.buildRequest(url, method, body);
}

// Callers run this before they throw for the status, so the notice goes out however the error is
// handled later.
void StorageClient::noticeSessionExpiry(int status, const QByteArray &body)
{
    if (status == 401) {
        Notices::shared().postUnauthorized();
        return;
    }
    if (status != 403)
        return;
    // Broken JSON or a top-level array gives no object here, and the 403 then counts as an
    // ordinary refusal.
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return;
    const QJsonValue error = doc.object().value(QStringLiteral("error"));
    if (!error.isString())
        return;
    // Lower-cased but not trimmed: " unauthorized" is some other refusal.
    const QString text = error.toString().toLower();
    // "Unauthorized" matches after lower-casing; "Forbidden" does not, and leaves the session
    // alone.
    if (text == QLatin1String("unauthorized") || text == QLatin1String("authentication required."))
        Notices::shared().postUnauthorized();
}
