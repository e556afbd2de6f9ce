/*
 * Converts a role between JSON and the record, and derives two things from the stored fields: a
 * subtitle line and the list of packs still in use. Both are computed anew on each call, so they
 * follow later changes to the fields.
 */
#include "records/Role.h"

#include "records/Json.h"
#include "records/RecordHash.h"

#include <QSet>

Role Role::fromJson(const QJsonObject &o)
{
    Role r;
    r.roleId = json::text(o, QStringLiteral("role_id"));
    r.name = json::text(o, QStringLiteral("name"));
    r.industry = json::optText(o, QStringLiteral("industry"));
    r.function = json::optText(o, QStringLiteral("function"));
    r.companyName = json::optText(o, QStringLiteral("company_name"));
    r.customForged = json::optText(o, QStringLiteral("custom_forged"));
    r.forgedPackId = json::optText(o, QStringLiteral("forged_pack_id"));
    r.packs = json::textList(o, QStringLiteral("packs"));
    // Optional, unlike packs, so an unset list stays distinct from an empty one; equality and
    // hashing tell them apart, though enabledPacks gives the same result for both.
    r.disabledPacks = json::optTextList(o, QStringLiteral("disabled_packs"));
    r.displayName = json::optText(o, QStringLiteral("display_name"));
    r.lastActive = json::optText(o, QStringLiteral("last_active"));
    r.lastMessage = json::optText(o, QStringLiteral("last_message"));
    return r;
}

QJsonObject Role::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("role_id"), roleId);
    json::put(o, QStringLiteral("name"), name);
    json::put(o, QStringLiteral("industry"), industry);
    json::put(o, QStringLiteral("function"), function);
    json::put(o, QStringLiteral("company_name"), companyName);
    json::put(o, QStringLiteral("custom_forged"), customForged);
    json::put(o, QStringLiteral("forged_pack_id"), forgedPackId);
    json::put(o, QStringLiteral("packs"), packs);
    json::put(o, QStringLiteral("disabled_packs"), disabledPacks);
    json::put(o, QStringLiteral("display_name"), displayName);
    json::put(o, QStringLiteral("last_active"), lastActive);
    json::put(o, QStringLiteral("last_message"), lastMessage);
    return o;
}

QString Role::subtitle() const
{
    // Collecting the parts first keeps the separator strictly between them: with industry "Retail"
    // and no function the result is "Retail", and with neither it is empty.
    QStringList parts;
    for (const auto &part : {industry, function}) {
        if (part && !part->isEmpty())
            parts.append(*part);
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}

QStringList Role::enabledPacks() const
{
    if (!disabledPacks)
        return packs;
    // The set makes each lookup cheap and drops repeats among the disabled names only. Packs a, b,
    // a, c with b and x disabled give a, a, c; the unknown x has no effect.
    const QSet<QString> disabled(disabledPacks->cbegin(), disabledPacks->cend());
    QStringList out;
    for (const QString &pack : packs) {
        if (!disabled.contains(pack))
            out.append(pack);
    }
    return out;
}

size_t qHash(const Role &r, size_t seed)
{
    // Covers all twelve fields, as equality does, not just roleId. A role whose lastMessage
    // changed is therefore a different key in a hash container.
    return recordhash::all(seed, r.roleId, r.name, r.industry, r.function, r.companyName, r.customForged,
                           r.forgedPackId, r.packs, r.disabledPacks, r.displayName, r.lastActive, r.lastMessage);
}
