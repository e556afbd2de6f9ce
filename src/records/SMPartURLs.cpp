/*
 * Converts the part addresses of an upload between JSON and a map from part number to address.
 */
#include "records/SMPartURLs.h"

#include "records/Json.h"

SMPartURLs SMPartURLs::fromJson(const QJsonObject &o)
{
    SMPartURLs p;
    p.urls = json::textMap(o, QStringLiteral("urls"));
    p.expiresIn = json::optInt64(o, QStringLiteral("expires_in"));
    return p;
}

QJsonObject SMPartURLs::toJson() const
{
    QJsonObject map;
    // The keys are texts and sort as such ("10" before "2").
    for (auto it = urls.cbegin(); it != urls.cend(); ++it)
        map.insert(it.key(), it.value());
    QJsonObject o;
    json::put(o, QStringLiteral("urls"), map);
    json::put(o, QStringLiteral("expires_in"), expiresIn);
    return o;
}
