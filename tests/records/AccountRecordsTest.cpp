/*
 * Decodes small JSON texts into the account records and checks which are refused, what the fields
 * hold and what is written back. Tables pair a text with a verdict for decodes(), while
 * json::decode() supplies records for a closer look. Keys are matched by exact name, unknown ones
 * are ignored, and an optional field may be absent or null but not of the wrong type. Round trips
 * cover the key names in both directions, and the Role tests cover derived values, equality and
 * hashing.
 */
#include "RecordTestSupport.h"
#include "records/AppNotification.h"
#include "records/EmailLoginResponse.h"
#include "records/EnrollBeginResponse.h"
#include "records/EnrollVerifyResponse.h"
#include "records/Json.h"
#include "records/PasskeyAuthOptions.h"
#include "records/PasskeyLoginResult.h"
#include "records/PasskeyRegisterOptions.h"
#include "records/Role.h"
#include "records/RolePref.h"
#include "records/Session.h"
#include "records/WorkforceResponse.h"

#include <gtest/gtest.h>

using namespace record_test;

namespace {

// Fixes the id and name so that only the two fields under test vary. An absent value and an empty
// string are passed on as different things.
Role role(std::optional<QString> industry, std::optional<QString> function)
{
    Role r;
    r.roleId = QStringLiteral("r1");
    r.name = QStringLiteral("Ada");
    r.industry = std::move(industry);
    r.function = std::move(function);
    return r;
}

// The text is also printed on a mismatch, so it serves as the name of the case.
struct Case {
    const char *json;
    bool ok;
};

}  // namespace

TEST(AccountRecords, SessionDecodingAndEncoding)
{
    // Each row after the first spoils one thing: a required field missing, a boolean given as a
    // string, a required field set to null, an optional field of the wrong type.
    const Case cases[] = {
        {R"({"authenticated":true,"customer_id":"c","email":"e","enterprise":false})", true},
        {R"({"authenticated":true,"customer_id":"c","email":"e"})", false},  // no enterprise
        {R"({"authenticated":"true","customer_id":"c","email":"e","enterprise":false})", false},
        {R"({"authenticated":true,"customer_id":"c","email":null,"enterprise":false})", false},
        {R"({"authenticated":true,"customer_id":"c","email":"e","enterprise":false,"has_passkey":"no"})", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decodes<Session>(c.json), c.ok) << c.json;

    // The null reads as absent and the unknown plan is ignored, so neither appears in the keys
    // written back. QJsonObject gives its keys sorted, hence the alphabetical list.
    const auto s = json::decode<Session>(
        R"({"authenticated":true,"customer_id":"c","email":"e","enterprise":false,"has_passkey":null,"plan":"x"})");
    EXPECT_FALSE(s.hasPasskey.has_value());
    EXPECT_EQ(s.toJson().keys(), (QStringList{"authenticated", "customer_id", "email", "enterprise"}));

    Session other = s;
    EXPECT_EQ(s, other);
    // A known false must differ from an absent value.
    other.hasPasskey = false;
    EXPECT_NE(s, other);
}

TEST(AccountRecords, SignInAnswers)
{
    // The key here lacks the underscore of requires_2fa, so it is unknown and the field stays
    // empty.
    const auto login = json::decode<EmailLoginResponse>(R"({"success":true,"requires2fa":true})");
    EXPECT_TRUE(login.success);
    // This tests the optional fields for presence, not for their value: one that held false would
    // still count as true here.
    EXPECT_FALSE(login.requires2fa || login.totp || login.enroll || login.emailFirst || login.passkeyAvailable
                 || login.customerId || login.email || login.error);
    EXPECT_EQ(json::decode<EmailLoginResponse>(R"({"success":false,"requires_2fa":false})").requires2fa, false);

    // This record uses camel case on the wire, so rp_id is the unknown spelling and rpId the real
    // one.
    const auto options = json::decode<PasskeyAuthOptions>(R"({"challenge":"abc","rp_id":"x","timeout":60000})");
    EXPECT_FALSE(options.rpId.has_value());
    EXPECT_EQ(options.timeout, 60000);

    // The key is recovery_codes although the field is called recovery. An empty list counts as
    // present, while the wrong key below leaves the field absent.
    const auto verify = json::decode<EnrollVerifyResponse>(R"({"success":true,"recovery_codes":[]})");
    ASSERT_TRUE(verify.recovery.has_value());
    EXPECT_TRUE(verify.recovery->isEmpty());
    EXPECT_FALSE(json::decode<EnrollVerifyResponse>(R"({"success":true,"recovery":["a"]})").recovery.has_value());

    const auto register_ = json::decode<PasskeyRegisterOptions>(R"({"challenge":"c","user":{"id":"u","name":"n"}})");
    EXPECT_EQ(register_.user.id, "u");
    EXPECT_FALSE(register_.user.displayName.has_value());

    // The timeout must be a whole number: a quoted one and 1.5 are refused, and null is taken as
    // absent. The last row fails for want of a challenge.
    const Case cases[] = {
        {R"({"challenge":"abc","timeout":"60000"})", false},
        {R"({"challenge":"abc","timeout":1.5})", false},
        {R"({"challenge":"abc","timeout":null})", true},
        {R"({"rpId":"x"})", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decodes<PasskeyAuthOptions>(c.json), c.ok) << c.json;

    EXPECT_FALSE(decodes<EmailLoginResponse>(R"({"requires_2fa":true})"));
    EXPECT_FALSE(decodes<EmailLoginResponse>(R"({"success":1})"));
    // One bad element fails the whole record; it is not skipped.
    EXPECT_FALSE(decodes<EnrollVerifyResponse>(R"({"success":true,"recovery_codes":["a",null]})"));
    EXPECT_FALSE(decodes<EnrollVerifyResponse>(R"({"success":true,"recovery_codes":["a",2]})"));
    EXPECT_FALSE(decodes<EnrollBeginResponse>(R"({"success":true,"otpauth_uri":5})"));
    EXPECT_FALSE(decodes<PasskeyLoginResult>(R"({"success":null})"));
    EXPECT_FALSE(decodes<PasskeyRegisterOptions>(R"({"challenge":"c"})"));
    EXPECT_FALSE(decodes<PasskeyRegisterOptions>(R"({"challenge":"c","user":{"id":"u"}})"));
    EXPECT_FALSE(decodes<PasskeyRegisterOptions>(R"({"challenge":"c","user":{"id":"u","name":"n","displayName":0}})"));
}

TEST(AccountRecords, WorkforceDecoding)
{
    // A single bad role fails the whole list, as in the second row, where role b has no packs. A
    // null in place of one role's preferences is refused too, although null for the whole map,
    // tried below, only means that it is absent.
    const Case cases[] = {
        {R"({"roles":[{"role_id":"a","name":"A","packs":[]}]})", true},
        {R"({"roles":[{"role_id":"a","name":"A","packs":["p"]},{"role_id":"b","name":"B"}]})", false},
        {R"({"roles":[{"role_id":"a","name":"A","packs":["p",null]}]})", false},
        {R"({"roles":[{"role_id":"a","name":"A","packs":[],"disabled_packs":"p"}]})", false},
        {R"({"roles":[{"role_id":"a","name":"A","packs":[]}],"role_prefs":{"a":{"starred":"yes"}}})", false},
        {R"({"roles":[{"role_id":"a","name":"A","packs":[]}],"role_prefs":{"a":null}})", false},
        {R"({"roles":[{"role_id":"a","name":"A","packs":[]}],"role_prefs":[]})", false},
        {R"({"roles":[]})", true},
        {R"({"role_prefs":{}})", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decodes<WorkforceResponse>(c.json), c.ok) << c.json;

    // An empty map is present and null is absent; callers can tell the two apart.
    const auto empty = json::decode<WorkforceResponse>(R"({"roles":[],"role_prefs":{}})");
    ASSERT_TRUE(empty.rolePrefs.has_value());
    EXPECT_TRUE(empty.rolePrefs->isEmpty());
    EXPECT_FALSE(json::decode<WorkforceResponse>(R"({"roles":[],"role_prefs":null})").rolePrefs.has_value());

    const auto prefs = json::decode<WorkforceResponse>(
        R"({"roles":[],"role_prefs":{"a":{"nickname":"Ace"},"b":{"starred":true,"icon":null}}})");
    ASSERT_TRUE(prefs.rolePrefs);
    EXPECT_EQ(prefs.rolePrefs->value("a").nickname, QString("Ace"));
    // The values stand for nickname, starred and icon in that order; the null icon reads as
    // absent.
    EXPECT_EQ(prefs.rolePrefs->value("b"), (RolePref{std::nullopt, true, std::nullopt}));

    const auto response = json::decode<RolePrefResponse>(R"({"ok":true,"role_id":"a","pref":{"starred":false}})");
    EXPECT_EQ(response.pref, (RolePref{std::nullopt, false, std::nullopt}));
    EXPECT_FALSE(decodes<RolePrefResponse>(R"({"pref":{"nickname":1}})"));
    // No key is required here, so an empty object decodes, yet a wrong type inside pref is still
    // refused.
    EXPECT_TRUE(decodes<RolePrefResponse>(R"({})"));
}

TEST(AccountRecords, NotificationsDecoding)
{
    // A body may be empty, but a title may not be null, and an id must be a string even where a
    // number would read the same.
    const Case cases[] = {
        {R"({"notifications":[]})", true},
        {R"({})", false},
        {R"({"notifications":[{"id":"1","title":"t","body":""},{"id":"2","title":null,"body":"b"}]})", false},
        {R"({"notifications":[{"id":2,"title":"t","body":"b"}]})", false},
        {R"({"notifications":[{"id":"1","title":"t","body":"b","deep_link":null,"extra":{}}]})", true},
        {R"({"notifications":[{"id":"1","title":"t","body":"b","priority":3}]})", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decodes<NotificationsResponse>(c.json), c.ok) << c.json;
    EXPECT_TRUE(json::decode<NotificationsResponse>(R"({"notifications":[]})").notifications.isEmpty());

    const auto a = json::decode<AppNotification>(R"({"id":"1","title":"t","body":"b","type":"task"})");
    auto b = a;
    EXPECT_EQ(qHash(a), qHash(b));
    b.createdAt = QStringLiteral("2024-01-01T00:00:00Z");
    EXPECT_NE(a, b);
    // Equal records must hash alike. Unequal ones could collide in principle, so this checks that
    // createdAt takes part in the hash for these particular values.
    EXPECT_NE(qHash(a), qHash(b));
}

TEST(AccountRecords, RoundTrips)
{
    // These texts fill in optional fields that the tests above often leave out, so a key read
    // under one name and written under another would show up.
    expectRoundTrip<Session>(R"({"authenticated":true,"customer_id":"c","email":"e","company_name":"Co",)"
                             R"("display_name":"D","enterprise":true,"has_passkey":false})");
    expectRoundTrip<EmailLoginResponse>(R"({"success":false,"requires_2fa":true,"totp":true,"enroll":false,)"
                                        R"("email_first":true,"passkey_available":false,"customer_id":"c","email":"e",)"
                                        R"("error":"Wrong code"})");
    expectRoundTrip<EnrollBeginResponse>(R"({"success":true,"secret":"S","otpauth_uri":"otpauth://x","error":"e"})");
    expectRoundTrip<EnrollVerifyResponse>(
        R"({"success":true,"customer_id":"c","email":"e","company_name":"Co",)"
        R"("display_name":"D","enterprise":false,"recovery_codes":["a","b"],"error":"x"})");
    expectRoundTrip<PasskeyAuthOptions>(
        R"({"challenge":"c","rpId":"r","timeout":60000,"userVerification":"preferred"})");
    expectRoundTrip<PasskeyLoginResult>(R"({"success":true,"customer_id":"c","email":"e","error":"x"})");
    expectRoundTrip<PasskeyRegisterOptions>(R"({"challenge":"c","user":{"id":"u","name":"n","displayName":"N"}})");
    expectRoundTrip<WorkforceResponse>(
        R"({"roles":[{"role_id":"a","name":"A","industry":"Retail","function":"Sales","company_name":"Co",)"
        R"("custom_forged":"1","forged_pack_id":"fp","packs":["p1","p2"],"disabled_packs":["p2"],)"
        R"("display_name":"Ace","last_active":"t","last_message":"m"}],)"
        R"("role_prefs":{"a":{"nickname":"n","starred":true,"icon":"star"}}})");
    expectRoundTrip<RolePrefResponse>(R"({"ok":true,"role_id":"a","pref":{"icon":"i"}})");
    expectRoundTrip<NotificationsResponse>(R"({"notifications":[{"id":"1","title":"t","body":"b","type":"x",)"
                                           R"("priority":"high","deep_link":"kestrova://x","created_at":"t"}]})");
}

TEST(AccountRecords, EncodingLeavesOutAbsentFields)
{
    // False is a value and is written; only absent fields are left out.
    const QJsonObject starred = RolePref{std::nullopt, false, std::nullopt}.toJson();
    EXPECT_EQ(starred, (QJsonObject{{"starred", false}}));

    Session s{true, QStringLiteral("c"), QStringLiteral("e"), std::nullopt, std::nullopt, false, std::nullopt};
    EXPECT_FALSE(s.toJson().contains("company_name"));

    // Decoding requires roles, so it is written even when empty. The preferences appear only once
    // they are set, be it to an empty map.
    WorkforceResponse w;
    EXPECT_EQ(w.toJson(), (QJsonObject{{"roles", QJsonArray()}}));
    w.rolePrefs = QMap<QString, RolePref>();
    EXPECT_EQ(w.toJson().value("role_prefs"), QJsonValue(QJsonObject()));
}

TEST(Role, Subtitle)
{
    struct SubtitleCase {
        std::optional<QString> industry;
        std::optional<QString> function;
        QString subtitle;
    };
    // Parts that are not empty are joined by a space, a middle dot and a space. An empty part
    // counts as missing and leaves no stray separator, but a blank one is kept, so " " and "Sales"
    // give two spaces before the dot.
    const SubtitleCase cases[] = {
        {QString("Retail"), std::nullopt, "Retail"},
        {QString(""), QString("Sales"), "Sales"},
        {std::nullopt, QString("Sales"), "Sales"},
        {std::nullopt, std::nullopt, ""},
        {QString(""), QString(""), ""},
        {QString("Retail"), QString("Sales"), "Retail \u00B7 Sales"},
        {QString(" "), QString("Sales"), "  \u00B7 Sales"},  // blanks are not empty
    };
    for (const auto &c : cases)
        EXPECT_EQ(role(c.industry, c.function).subtitle(), c.subtitle);
}

TEST(Role, EnabledPacks)
{
    struct PacksCase {
        QStringList packs;
        std::optional<QStringList> disabled;
        QStringList enabled;
    };
    // Order and duplicates survive: p1, p2, p1, p3 without p2 gives p1, p1, p3. Names match by
    // exact case, so P1 does not disable p1, and the unlisted p9 has no effect.
    const PacksCase cases[] = {
        {{"p1", "p2", "p1", "p3"}, QStringList{"p2"}, {"p1", "p1", "p3"}},
        {{"p1", "p2", "p1", "p3"}, std::nullopt, {"p1", "p2", "p1", "p3"}},
        {{"p1", "p2"}, QStringList{"P1", "p9"}, {"p1", "p2"}},
        {{"p1", "p2"}, QStringList{"p1", "p2"}, {}},
        {{}, QStringList{"p1"}, {}},
    };
    for (const auto &c : cases) {
        Role r = role(std::nullopt, std::nullopt);
        r.packs = c.packs;
        r.disabledPacks = c.disabled;
        EXPECT_EQ(r.enabledPacks(), c.enabled) << c.packs.join(",").toStdString();
    }
}

TEST(Role, EqualityAndHashCoverEveryField)
{
    const auto base = json::decode<Role>(
        R"({"role_id":"a","name":"A","industry":"Retail","packs":["p1"],"last_message":"hi"})");
    EXPECT_EQ(base.id(), "a");
    const auto copy = base;
    EXPECT_EQ(qHash(base), qHash(copy));

    // Each entry changes one field of the base record. Two of them set an absent field to an empty
    // value, which must still count as a change in both equality and hash.
    const std::function<void(Role &)> changes[] = {
        [](Role &r) { r.lastMessage = QStringLiteral("bye"); },
        [](Role &r) { r.disabledPacks = QStringList(); },  // present though empty
        [](Role &r) { r.packs.append(QStringLiteral("p2")); },
        [](Role &r) { r.function = QString(); },
        [](Role &r) { r.customForged = QStringLiteral("true"); },
        [](Role &r) { r.displayName = QStringLiteral("Ace"); },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        // Starts from a new copy each time, so the changes do not add up and a failure points to a
        // single field.
        Role changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << "change " << i;
        EXPECT_NE(qHash(changed), qHash(base)) << "change " << i;
    }

    const RolePref pref{QStringLiteral("n"), std::nullopt, std::nullopt};
    RolePref other = pref;
    EXPECT_EQ(qHash(pref), qHash(other));
    // From absent to false, the smallest change this field allows, must alter the hash as well.
    other.starred = false;
    EXPECT_NE(pref, other);
    EXPECT_NE(qHash(pref), qHash(other));
}
