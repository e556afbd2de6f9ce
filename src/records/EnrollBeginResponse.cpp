/*
 * Reads and writes the answer that starts an authenticator set-up, with `success` as its only
 * required member.
 */
#include "records/EnrollBeginResponse.h"

#include "records/Json.h"

EnrollBeginResponse EnrollBeginResponse::fromJson(const QJsonObject &o)
{
    EnrollBeginResponse r;
    r.success = json::flag(o, QStringLiteral("success"));
    // Optional even when `success` is true: decoding does not tie the two together, so callers
    // must check for the secret themselves.
    r.secret = json::optText(o, QStringLiteral("secret"));
    r.otpauthUri = json::optText(o, QStringLiteral("otpauth_uri"));
    r.error = json::optText(o, QStringLiteral("error"));
    return r;
}

QJsonObject EnrollBeginResponse::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("success"), success);
    json::put(o, QStringLiteral("secret"), secret);
    json::put(o, QStringLiteral("otpauth_uri"), otpauthUri);
    json::put(o, QStringLiteral("error"), error);
    return o;
}
