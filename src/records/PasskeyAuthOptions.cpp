/*
 * Maps the passkey sign-in options between JSON and the record. Each key is spelled in both
 * functions, so a renamed key has to change in both.
 */
#include "records/PasskeyAuthOptions.h"

#include "records/Json.h"

PasskeyAuthOptions PasskeyAuthOptions::fromJson(const QJsonObject &o)
{
    PasskeyAuthOptions r;
    // The challenge is a plain string; the other three fields are optional and can stay unset.
    r.challenge = json::text(o, QStringLiteral("challenge"));
    r.rpId = json::optText(o, QStringLiteral("rpId"));
    r.timeout = json::optInt64(o, QStringLiteral("timeout"));
    r.userVerification = json::optText(o, QStringLiteral("userVerification"));
    return r;
}

QJsonObject PasskeyAuthOptions::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("challenge"), challenge);
    json::put(o, QStringLiteral("rpId"), rpId);
    json::put(o, QStringLiteral("timeout"), timeout);
    json::put(o, QStringLiteral("userVerification"), userVerification);
    return o;
}
