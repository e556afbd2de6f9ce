/*
 * Maps the answer to a passkey sign-in between JSON and the record, using snake_case for the
 * customer key where the passkey options use camelCase.
 */
#include "records/PasskeyLoginResult.h"

#include "records/Json.h"

PasskeyLoginResult PasskeyLoginResult::fromJson(const QJsonObject &o)
{
    PasskeyLoginResult r;
    // A plain bool has no unset state, unlike the three optional texts below.
    r.success = json::flag(o, QStringLiteral("success"));
    r.customerId = json::optText(o, QStringLiteral("customer_id"));
    r.email = json::optText(o, QStringLiteral("email"));
    r.error = json::optText(o, QStringLiteral("error"));
    return r;
}

QJsonObject PasskeyLoginResult::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("success"), success);
    json::put(o, QStringLiteral("customer_id"), customerId);
    json::put(o, QStringLiteral("email"), email);
    json::put(o, QStringLiteral("error"), error);
    return o;
}
