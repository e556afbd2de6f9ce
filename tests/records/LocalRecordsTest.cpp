/*
 * Tests the two records stored locally as JSON, a scope of account, customer and role, and a named
 * section with an ordered list of role ids. Both must survive writing and reading unchanged and
 * refuse incomplete or mistyped input. Equality and hashing are checked together because QSet
 * relies on both.
 */
#include "records/Json.h"
#include "records/StackmereScope.h"
#include "records/WorkforceSection.h"

#include <QSet>

#include <gtest/gtest.h>

TEST(StackmereScope, JsonUsesTheFieldNamesAndRequiresAllThree)
{
    const StackmereScope scope{QStringLiteral("acct"), QStringLiteral("cust"), QString()};
    const QJsonObject o = scope.toJson();
    EXPECT_EQ(o.keys(), (QStringList{"accountId", "customerId", "roleId"}));
    // An empty role is written as an empty string, not left out or set to null, because fromJson
    // refuses both of those.
    EXPECT_EQ(o.value(QStringLiteral("roleId")), QJsonValue(QString()));
    EXPECT_EQ(StackmereScope::fromJson(o), scope);

    // The last row has all three values under snake_case names, which are not accepted as
    // alternatives.
    const char *bad[] = {
        R"({"accountId": "a", "customerId": "c"})",
        R"({"accountId": "a", "customerId": "c", "roleId": null})",
        R"({"accountId": "a", "customerId": 1, "roleId": "r"})",
        R"({"account_id": "a", "customer_id": "c", "role_id": "r"})",
    };
    for (const char *text : bad)
        EXPECT_FALSE(json::tryDecode<StackmereScope>(QByteArray(text)).has_value()) << text;
}

TEST(StackmereScope, EqualityAndHashCoverAllFields)
{
    const StackmereScope a{QStringLiteral("x"), QStringLiteral("c"), QStringLiteral("r")};
    const StackmereScope sameText{QStringLiteral("x|c"), QStringLiteral("r"), QString()};  // "x|c|r" either way
    EXPECT_NE(a, sameText);
    EXPECT_EQ(qHash(a), qHash(StackmereScope(a)));
    // The repeated a collapses into one entry and sameText stays separate, leaving two.
    EXPECT_EQ(QSet<StackmereScope>({a, a, sameText}).size(), 2);
}

TEST(WorkforceSection, RoundTripsAndFailsTheWholeStoredList)
{
    const WorkforceSection empty{QStringLiteral("6F1C2A2E-0000-4000-8000-000000000001"), QStringLiteral("Sales"), {}};
    const QJsonObject o = empty.toJson();
    // An empty section still has to write its roleIds array, since the first bad row below shows
    // that a section without the key is refused.
    EXPECT_TRUE(o.value(QStringLiteral("roleIds")).isArray());
    EXPECT_TRUE(o.value(QStringLiteral("roleIds")).toArray().isEmpty());
    EXPECT_EQ(WorkforceSection::fromJson(o), empty);

    const WorkforceSection team{QStringLiteral("s2"),
                                QStringLiteral("Team"),
                                {QStringLiteral("r2"), QStringLiteral("r1")}};
    const QByteArray stored = WorkforceSection::listToJson({empty, team});
    EXPECT_EQ(WorkforceSection::listFromJson(stored), (QList<WorkforceSection>{empty, team}));

    // One damaged section makes the whole list throw, so a caller never receives a shortened list.
    // A single object is not taken as a list of one.
    const char *bad[] = {
        R"([{"id": "a", "name": "A", "roleIds": []}, {"id": "b", "name": "B"}])",
        R"([{"id": "a", "name": "A", "roleIds": ["r", 2]}])",
        R"([{"id": "a", "name": null, "roleIds": []}])",
        R"([{"id": "a", "name": "A", "roleIds": []}, "b"])",
        R"({"id": "a", "name": "A", "roleIds": []})",
        R"(not json)",
    };
    for (const char *text : bad)
        EXPECT_THROW(WorkforceSection::listFromJson(QByteArray(text)), JsonDecodeError) << text;
    EXPECT_TRUE(WorkforceSection::listFromJson("[]").isEmpty());
}

TEST(WorkforceSection, EqualityAndHashFollowMemberOrder)
{
    const WorkforceSection a{QStringLiteral("s"), QStringLiteral("N"), {QStringLiteral("r1"), QStringLiteral("r2")}};
    const WorkforceSection reordered{QStringLiteral("s"),
                                     QStringLiteral("N"),
                                     {QStringLiteral("r2"), QStringLiteral("r1")}};
    // The order of role ids is part of the value, so the same members rearranged make a different
    // section and a separate set entry.
    EXPECT_NE(a, reordered);
    EXPECT_EQ(qHash(a), qHash(WorkforceSection(a)));
    EXPECT_EQ(QSet<WorkforceSection>({a, reordered, a}).size(), 2);
}
