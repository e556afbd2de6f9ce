/*
 * Checks that a StackmereFileRef leaves unset optionals out of its JSON and compares equal after
 * an encode and decode. Decoding rejects missing or wrongly typed known fields but ignores unknown
 * ones.
 */
#include "records/Json.h"
#include "records/StackmereFileRef.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

TEST(StackmereFileRef, EncodesOnlyPresentOptionalsAndRoundTrips)
{
    // Seven members with two unset leave exactly the five keys expected below.
    StackmereFileRef ref{QStringLiteral("c"), QStringLiteral("r"), QStringLiteral("b"),    QStringLiteral("k/x.pdf"),
                         std::nullopt,        std::nullopt,        QStringLiteral("x.pdf")};
    const QJsonObject o = ref.toJson();
    EXPECT_EQ(o.keys(), (QStringList{"bucket", "customer_id", "filename", "key", "role_id"}));
    EXPECT_EQ(json::decode<StackmereFileRef>(json::compact(o)), ref);

    StackmereFileRef withEtag = ref;
    withEtag.etag = QStringLiteral("e");
    // The etag has to count in both equality and hash.
    EXPECT_NE(withEtag, ref);
    EXPECT_NE(qHash(withEtag), qHash(ref));
}

TEST(StackmereFileRef, StrictDecoding)
{
    struct Case {
        const char *json;
        bool ok;
    };
    // A null file_id is accepted as unset, while a number for the optional etag fails the whole
    // decode.
    const Case cases[] = {
        {R"({"customer_id":"c","role_id":"r","bucket":"b","key":"k"})", false},  // no filename
        {R"({"customer_id":"c","role_id":"r","bucket":"b","key":"k","filename":"f","file_id":null})", true},
        {R"({"customer_id":"c","role_id":"r","bucket":"b","key":"k","filename":"f","etag":5})", false},
        {R"({"customer_id":"c","role_id":"r","bucket":"b","key":"k","filename":"f","extra":[1]})", true},
        {R"({"customer_id":1,"role_id":"r","bucket":"b","key":"k","filename":"f"})", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(json::tryDecode<StackmereFileRef>(QByteArray(c.json)).has_value(), c.ok) << c.json;
    // Index 1 is the null file_id row, so keep its position.
    const auto nullId = json::decode<StackmereFileRef>(QByteArray(cases[1].json));
    EXPECT_FALSE(nullId.fileId.has_value());
}
