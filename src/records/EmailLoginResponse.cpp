/*
 * Reads and writes the answer to a sign-in step. `success` is the only required member, so an
 * answer holding just that and an `error` still decodes.
 */
#include "records/EmailLoginResponse.h"

#include "records/Json.h"

EmailLoginResponse EmailLoginResponse::fromJson(const QJsonObject &o)
{
    EmailLoginResponse r;
    r.success = json::flag(o, QStringLiteral("success"));
    // The optional flags have three states: true, false and absent. Reading keeps an explicit
    // false apart from a missing flag, so test the value as well as its presence.
    r.requires2fa = json::optFlag(o, QStringLiteral("requires_2fa"));
    r.totp = json::optFlag(o, QStringLiteral("totp"));
    r.enroll = json::optFlag(o, QStringLiteral("enroll"));
    r.emailFirst = json::optFlag(o, QStringLiteral("email_first"));
    r.passkeyAvailable = json::optFlag(o, QStringLiteral("passkey_available"));
    r.customerId = json::optText(o, QStringLiteral("customer_id"));
    r.email = json::optText(o, QStringLiteral("email"));
    r.error = json::optText(o, QStringLiteral("error"));
    return r;
}

QJsonObject EmailLoginResponse::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("success"), success);
    // Absent flags write no key, and a member that arrived as null is therefore dropped on the way
    // back out.
    json::put(o, QStringLiteral("requires_2fa"), requires2fa);
    json::put(o, QStringLiteral("totp"), totp);
    json::put(o, QStringLiteral("enroll"), enroll);
    json::put(o, QStringLiteral("email_first"), emailFirst);
    json::put(o, QStringLiteral("passkey_available"), passkeyAvailable);
    json::put(o, QStringLiteral("customer_id"), customerId);
    json::put(o, QStringLiteral("email"), email);
    json::put(o, QStringLiteral("error"), error);
    return o;
}
