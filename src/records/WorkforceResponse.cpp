/*
 * Reads and writes the list of roles together with the optional preferences, which JSON holds as
 * one object keyed by role id.
 */
#include "records/WorkforceResponse.h"

#include "records/Json.h"

WorkforceResponse WorkforceResponse::fromJson(const QJsonObject &o)
{
    WorkforceResponse r;
    r.roles = json::list<Role>(o, QStringLiteral("roles"));
    r.rolePrefs = json::optRecordMap<RolePref>(o, QStringLiteral("role_prefs"));
    return r;
}

QJsonObject WorkforceResponse::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("roles"), json::arrayOf(roles));
    // An absent map leaves the key out, while an empty one is still passed on as {}.
    if (rolePrefs) {
        QJsonObject prefs;
        for (auto it = rolePrefs->cbegin(); it != rolePrefs->cend(); ++it)
            prefs.insert(it.key(), it.value().toJson());
        json::put(o, QStringLiteral("role_prefs"), prefs);
    }
    return o;
}
