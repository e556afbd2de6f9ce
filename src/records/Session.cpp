/*
 * Converts the signed-in account between JSON and `Session`. The two flags `authenticated` and
 * `enterprise`, the customer id and the email go through required readers; names and the passkey
 * flag are optional.
 */
#include "records/Session.h"

#include "records/Json.h"

Session Session::fromJson(const QJsonObject &o)
{
    Session s;
    s.authenticated = json::flag(o, QStringLiteral("authenticated"));
    s.customerId = json::text(o, QStringLiteral("customer_id"));
    s.email = json::text(o, QStringLiteral("email"));
    s.companyName = json::optText(o, QStringLiteral("company_name"));
    s.displayName = json::optText(o, QStringLiteral("display_name"));
    s.enterprise = json::flag(o, QStringLiteral("enterprise"));
    // Stays empty when the answer doesn't tell, so "not told" is not mistaken for "has no
    // passkey".
    s.hasPasskey = json::optFlag(o, QStringLiteral("has_passkey"));
    return s;
}

QJsonObject Session::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("authenticated"), authenticated);
    json::put(o, QStringLiteral("customer_id"), customerId);
    json::put(o, QStringLiteral("email"), email);
    json::put(o, QStringLiteral("company_name"), companyName);
    json::put(o, QStringLiteral("display_name"), displayName);
    json::put(o, QStringLiteral("enterprise"), enterprise);
    json::put(o, QStringLiteral("has_passkey"), hasPasskey);
    return o;
}
