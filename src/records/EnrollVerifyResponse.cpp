/*
 * Reads and writes the answer that ends an authenticator set-up; apart from `success`, a missing
 * or null member simply stays absent.
 */
#include "records/EnrollVerifyResponse.h"

#include "records/Json.h"

EnrollVerifyResponse EnrollVerifyResponse::fromJson(const QJsonObject &o)
{
    EnrollVerifyResponse r;
    r.success = json::flag(o, QStringLiteral("success"));
    r.customerId = json::optText(o, QStringLiteral("customer_id"));
    r.email = json::optText(o, QStringLiteral("email"));
    r.companyName = json::optText(o, QStringLiteral("company_name"));
    r.displayName = json::optText(o, QStringLiteral("display_name"));
    r.enterprise = json::optFlag(o, QStringLiteral("enterprise"));
    // The member and its JSON key differ in name. An empty array gives a present but empty list,
    // not none, and a single element that is not a string fails the whole record.
    r.recovery = json::optTextList(o, QStringLiteral("recovery_codes"));
    r.error = json::optText(o, QStringLiteral("error"));
    return r;
}

QJsonObject EnrollVerifyResponse::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("success"), success);
    json::put(o, QStringLiteral("customer_id"), customerId);
    json::put(o, QStringLiteral("email"), email);
    json::put(o, QStringLiteral("company_name"), companyName);
    json::put(o, QStringLiteral("display_name"), displayName);
    json::put(o, QStringLiteral("enterprise"), enterprise);
    // An empty list is still written, as [], so it stays distinct from an absent one.
    json::put(o, QStringLiteral("recovery_codes"), recovery);
    json::put(o, QStringLiteral("error"), error);
    return o;
}
