/*
 * Converts a download link between JSON and `SMExternalLink`. `url` goes through the required
 * reader, the lifetime and file name through optional ones. Both directions must spell the keys
 * alike, or a written link won't read back.
 */
#include "records/SMExternalLink.h"

#include "records/Json.h"

SMExternalLink SMExternalLink::fromJson(const QJsonObject &o)
{
    SMExternalLink l;
    l.url = json::text(o, QStringLiteral("url"));
    l.expiresIn = json::optInt64(o, QStringLiteral("expires_in"));
    l.expiresAt = json::optText(o, QStringLiteral("expires_at"));
    l.filename = json::optText(o, QStringLiteral("filename"));
    return l;
}

QJsonObject SMExternalLink::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("url"), url);
    json::put(o, QStringLiteral("expires_in"), expiresIn);
    json::put(o, QStringLiteral("expires_at"), expiresAt);
    json::put(o, QStringLiteral("filename"), filename);
    return o;
}
