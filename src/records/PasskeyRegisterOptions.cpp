/*
 * Maps the options for creating a passkey between JSON and the record. The user is a nested object
 * with its own pair of conversions, which the outer pair relies on, so a change to the user's keys
 * stays within the User functions.
 */
#include "records/PasskeyRegisterOptions.h"

#include "records/Json.h"

PasskeyRegisterOptions::User PasskeyRegisterOptions::User::fromJson(const QJsonObject &o)
{
    User u;
    u.id = json::text(o, QStringLiteral("id"));
    u.name = json::text(o, QStringLiteral("name"));
    u.displayName = json::optText(o, QStringLiteral("displayName"));
    return u;
}

QJsonObject PasskeyRegisterOptions::User::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("id"), id);
    json::put(o, QStringLiteral("name"), name);
    json::put(o, QStringLiteral("displayName"), displayName);
    return o;
}

PasskeyRegisterOptions PasskeyRegisterOptions::fromJson(const QJsonObject &o)
{
    PasskeyRegisterOptions r;
    r.challenge = json::text(o, QStringLiteral("challenge"));
    r.user = json::record<User>(o, QStringLiteral("user"));
    return r;
}

QJsonObject PasskeyRegisterOptions::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("challenge"), challenge);
    // The user is a plain member, not an optional, so it is converted without a test first.
    json::put(o, QStringLiteral("user"), user.toJson());
    return o;
}
