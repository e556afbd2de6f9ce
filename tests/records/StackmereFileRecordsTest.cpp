/*
 * Checks the records that carry file listings, uploads, quotas, sharing and links between JSON and
 * C++, and the rules computed from their fields. One group of tests uses the templates of
 * RecordTestSupport.h to show that keys survive a round trip and that one bad field rejects a
 * whole answer. The other group builds files and receipts and checks what they derive:
 * enumerations from raw text, identities, references, labels and the published test. Equality and
 * hashing are tested as well, since records are kept in sets.
 */
#include "RecordTestSupport.h"
#include "records/Json.h"
#include "records/SMExternalLink.h"
#include "records/SMPartURLs.h"
#include "records/SMQuota.h"
#include "records/SMShareResult.h"
#include "records/SMSharing.h"
#include "records/SMUploadReceipt.h"
#include "records/StackmereConfig.h"
#include "records/StackmereFile.h"

#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace record_test;

namespace {

using Members = std::vector<std::pair<const char *, const char *>>;

// Quotes mark a present value, so a missing label cannot compare equal to an empty one.
std::string show(const std::optional<QString> &text)
{
    return text ? "\"" + text->toStdString() + "\"" : std::string("<none>");
}

// A file does not decode without a filename, so q1.pdf is set first; a filename among the members
// would replace it, because insert overwrites an existing key. Values go in as JSON text, so this
// helper suits text fields only: a size or a flag given this way would be refused. Keys and values
// are read as Latin-1, so they should stay within ASCII.
StackmereFile fileWith(const Members &members)
{
    QJsonObject o{{QStringLiteral("filename"), QStringLiteral("q1.pdf")}};
    for (const auto &[key, value] : members)
        o.insert(QLatin1String(key), QLatin1String(value));
    return StackmereFile::fromJson(o);
}

// The size is 2^53 + 1, the first whole number a double cannot hold. A detour through double on
// the way in or out would turn it into 9007199254740992.
const char *const kFullFile = R"({
    "filename": "reports/q1.pdf", "size": 9007199254740993, "uploaded_at": "2024-03-01T10:00:00Z",
    "s3_key": "reports/q1.pdf", "bucket": "b1", "file_id": "f1", "revision": 7, "etag": "e1",
    "customer_id": "c1", "role_id": "r1", "visibility": "shared", "permission": "viewer",
    "can_share": true, "can_delete": false, "can_edit": false, "can_external_link": true,
    "shared_from_role": "Ada"})";

// The four byte counts are 1 to 4, all different, so two fields swapped on one side only would
// show up as a mismatch. The part numbers agree with the size: two parts of 5242880 make 10485760.
const char *const kFullReceipt = R"({
    "storage_mode": "managed", "upload_id": "u1", "bucket": "b1", "key": "uploads/a.bin",
    "filename": "a.bin", "size": 10485760, "state": "uploading", "ok": true, "cancelled": false,
    "error": "none", "mode": "multipart", "part_size": 5242880, "part_count": 2, "file_id": "f",
    "revision": 1, "etag": "e", "used_bytes": 1, "retained_bytes": 2, "reserved_bytes": 3,
    "limit_bytes": 4})";

}  // namespace

// The comparison is between whole JSON objects. A record that wrote an absent field as null, zero
// or an empty text would add a key and fail, which is why several types appear once with many
// fields and once with hardly any.
TEST(StackmereRecords, EveryRecordRoundTripsThroughItsJson)
{
    expectRoundTrip<StackmereFile>(kFullFile);
    expectRoundTrip<StackmereFile>(R"({"filename": "only.txt"})");
    expectRoundTrip<SMUploadReceipt>(kFullReceipt);
    // An unrecognised state has to come back as it was sent, so the record keeps the raw text and
    // leaves its meaning to uploadState.
    expectRoundTrip<SMUploadReceipt>(R"({"upload_id": "u", "state": "whatever"})");
    expectRoundTrip<StackmereConfig>(
        R"({"storage_mode": "managed", "customer_id": "c", "role_id": "r", "bucket": "b", "region": "eu",
            "has_credentials": false, "files": [{"filename": "a"}, {"filename": "b", "size": 0}],
            "pending_uploads": [{"upload_id": "u", "state": "sealing"}], "more_pending_uploads": true})");
    expectRoundTrip<StackmereConfig>(R"({})");
    // With the row before it, this shows that a missing list and an empty one stay different: the
    // first writes no key, the second writes an empty array.
    expectRoundTrip<StackmereConfig>(R"({"files": [], "pending_uploads": []})");
    expectRoundTrip<SMPartURLs>(R"({"urls": {"1": "https://s3/p1", "2": "https://s3/p2"}, "expires_in": 900})");
    expectRoundTrip<SMQuota>(
        R"({"used_bytes": 10, "retained_bytes": 2, "reserved_bytes": 3, "limit_bytes": 100, "percent": 12.5,
            "used_human": "10 B", "limit_human": "100 B"})");
    expectRoundTrip<SMQuota>(R"({"used_bytes": 0, "limit_bytes": 0})");
    expectRoundTrip<SMSharing>(
        R"({"file_id": "f", "teammates": [{"user_id": "u1", "name": "Ada", "email": "a@x"}, {"user_id": "u2"}],
            "grants": [{"user_id": "u1", "permission": "editor", "revision": 3, "available": false}]})");
    expectRoundTrip<SMShareResult>(
        R"({"success": true, "grant": {"user_id": "u", "permission": "viewer", "revision": 2}})");
    expectRoundTrip<SMShareResult>(R"({"success": false})");
    expectRoundTrip<SMExternalLink>(
        R"({"url": "https://dl/x", "expires_in": 3600, "expires_at": "2024-01-01T00:00:00Z", "filename": "x.pdf"})");
    expectRoundTrip<SMExternalLink>(R"({"url": "https://dl/x"})");
}

// A fault at any depth rejects the entire body: a bad flag in the second file of a config loses
// the first file as well. Callers therefore get either a complete record or none.
TEST(StackmereRecords, StrictDecodingFailsTheWholeAnswer)
{
    // Null counts as absent for an optional field but fails a required one such as filename. Types
    // are not converted here, unlike in int64Value: the text "12", the fraction 1.5 and the number
    // 1 for a flag are all refused. 1e19 is a whole number but lies above the largest qint64,
    // about 9.22e18. Unknown keys are ignored, so added fields do not break decoding.
    const DecodeCase cases[] = {
        {"file with only a name", decoderOf<StackmereFile>(), R"({"filename": "a"})", true},
        {"file without a name", decoderOf<StackmereFile>(), R"({"size": 1})", false},
        {"file name null", decoderOf<StackmereFile>(), R"({"filename": null})", false},
        {"optional null is absent", decoderOf<StackmereFile>(), R"({"filename": "a", "size": null, "etag": null})",
         true},
        {"size as text", decoderOf<StackmereFile>(), R"({"filename": "a", "size": "12"})", false},
        {"size with a fraction", decoderOf<StackmereFile>(), R"({"filename": "a", "size": 1.5})", false},
        {"size beyond 64 bits", decoderOf<StackmereFile>(), R"({"filename": "a", "size": 1e19})", false},
        {"flag as text", decoderOf<StackmereFile>(), R"({"filename": "a", "can_share": "yes"})", false},
        {"unknown keys ignored", decoderOf<StackmereFile>(), R"({"filename": "a", "extra": {"x": [1]}})", true},
        {"config with a nameless file", decoderOf<StackmereConfig>(), R"({"files": [{"filename": "a"}, {"size": 1}]})",
         false},
        {"config with a file that is not an object", decoderOf<StackmereConfig>(), R"({"files": ["a"]})", false},
        {"config files as object", decoderOf<StackmereConfig>(), R"({"files": {}})", false},
        {"config with stateless pending upload", decoderOf<StackmereConfig>(),
         R"({"pending_uploads": [{"upload_id": "u"}]})", false},
        {"config with a bad flag deep in a file", decoderOf<StackmereConfig>(),
         R"({"files": [{"filename": "a"}, {"filename": "b", "can_edit": 1}]})", false},
        {"receipt without upload id", decoderOf<SMUploadReceipt>(), R"({"state": "queued"})", false},
        {"receipt part count as text", decoderOf<SMUploadReceipt>(),
         R"({"upload_id": "u", "state": "queued", "part_count": "2"})", false},
        {"part urls empty", decoderOf<SMPartURLs>(), R"({"urls": {}})", true},
        {"part urls missing", decoderOf<SMPartURLs>(), R"({"expires_in": 10})", false},
        {"part url not text", decoderOf<SMPartURLs>(), R"({"urls": {"1": 5}})", false},
        {"quota without limit", decoderOf<SMQuota>(), R"({"used_bytes": 1})", false},
        {"quota percent as text", decoderOf<SMQuota>(), R"({"used_bytes": 1, "limit_bytes": 2, "percent": "5"})", false},
        {"sharing with a grant missing its revision", decoderOf<SMSharing>(),
         R"({"file_id": "f", "teammates": [], "grants": [{"user_id": "u", "permission": "viewer"}]})", false},
        {"sharing with a nameless teammate entry", decoderOf<SMSharing>(),
         R"({"file_id": "f", "teammates": [{"name": "x"}], "grants": []})", false},
        {"sharing without grants", decoderOf<SMSharing>(), R"({"file_id": "f", "teammates": []})", false},
        {"share result without grant", decoderOf<SMShareResult>(), R"({"success": true})", true},
        {"share result with a bad grant", decoderOf<SMShareResult>(),
         R"({"success": true, "grant": {"user_id": "u", "permission": "viewer", "revision": "2"}})", false},
        {"share result success as number", decoderOf<SMShareResult>(), R"({"success": 1})", false},
        {"link without url", decoderOf<SMExternalLink>(), R"({"expires_in": 5})", false},
        {"top level array", decoderOf<StackmereConfig>(), R"([{"files": []}])", false},
    };
    expectDecoding(cases);
}

TEST(StackmereRecords, DecodedValuesKeepTheServerTexts)
{
    const auto file = json::decode<StackmereFile>(QByteArray(kFullFile));
    EXPECT_EQ(file.size, 9007199254740993LL);  // beyond double precision, kept exact
    EXPECT_EQ(file.visibilityRaw, QStringLiteral("shared"));
    EXPECT_EQ(file.canDelete, false);
    const auto only = json::decode<StackmereFile>(R"({"filename": "a", "can_share": null})");
    EXPECT_FALSE(only.canShare.has_value());
    EXPECT_FALSE(only.size.has_value());
    // The null for can_share was read as absent, so it is not written back. A body with explicit
    // nulls would therefore not pass expectRoundTrip.
    EXPECT_EQ(only.toJson().keys(), QStringList{QStringLiteral("filename")});

    const auto urls = json::decode<SMPartURLs>(R"({"urls": {}})");
    EXPECT_TRUE(urls.urls.isEmpty());
    const auto share = json::decode<SMShareResult>(R"({"success": true})");
    EXPECT_TRUE(share.success);
    EXPECT_FALSE(share.grant.has_value());
}

// The record stores raw text and works out the enumeration on demand. Matching is exact, so a
// different case or a leading blank gives unknown and not the nearest known value.
TEST(StackmereFile, EnumerationReadersFallBackToUnknown)
{
    using V = StackmereFile::Visibility;
    using P = StackmereFile::Permission;
    struct Case {
        const char *visibility;  // nullptr: absent
        V expected;
        bool isPrivate;
        bool isLegacy;
    };
    // Unknown or absent visibility is neither private nor legacy. Code that asks only isPrivate()
    // gets false for it and must not take that to mean shared.
    const Case cases[] = {
        {"private", V::private_, true, false}, {"shared", V::shared, false, false},
        {"legacy", V::legacy, false, true},    {"unknown", V::unknown, false, false},
        {"Shared", V::unknown, false, false},  {" private", V::unknown, false, false},
        {"", V::unknown, false, false},        {nullptr, V::unknown, false, false},
    };
    for (const auto &c : cases) {
        StackmereFile f = fileWith({});
        // The field is left unset for a null row. Assigning QString::fromUtf8(nullptr) would store
        // a present, empty text instead, which is the case of the row before it.
        if (c.visibility)
            f.visibilityRaw = QString::fromUtf8(c.visibility);
        EXPECT_EQ(f.visibility(), c.expected) << (c.visibility ? c.visibility : "<absent>");
        EXPECT_EQ(f.isPrivate(), c.isPrivate) << (c.visibility ? c.visibility : "<absent>");
        EXPECT_EQ(f.isLegacy(), c.isLegacy) << (c.visibility ? c.visibility : "<absent>");
    }
    const std::pair<const char *, P> permissions[] = {
        {"owner", P::owner},     {"viewer", P::viewer},  {"editor", P::editor}, {"revoked", P::revoked},
        {"unknown", P::unknown}, {"Viewer", P::unknown}, {"admin", P::unknown},
    };
    for (const auto &[raw, expected] : permissions)
        EXPECT_EQ(fileWith({{"permission", raw}}).permission(), expected) << raw;
    EXPECT_EQ(fileWith({}).permission(), P::unknown);
    // Each value's raw text must read back as the same value, so rawValue and visibilityFromRaw
    // have to change together when a value is added.
    for (auto v : {V::private_, V::shared, V::legacy, V::unknown})
        EXPECT_EQ(StackmereFile::visibilityFromRaw(StackmereFile::rawValue(v)), v);
}

TEST(StackmereFile, IdentityJoinsOwnerBucketAndFileIdOrKey)
{
    struct Case {
        Members members;
        const char *id;
    };
    // Absent parts leave their place empty but keep the separator, so a role and a key alone give
    // "|r||key:k". A file id that is present wins over the key even when it is empty, as the
    // second row shows. The "key:" prefix keeps a file whose id is "k" apart from one whose key is
    // "k".
    const Case cases[] = {
        {{}, "|||key:"},
        {{{"file_id", ""}}, "|||"},
        {{{"s3_key", "a/b.pdf"}}, "|||key:a/b.pdf"},
        {{{"customer_id", "c"}, {"role_id", "r"}, {"bucket", "b"}, {"s3_key", "k"}, {"file_id", "f1"}}, "c|r|b|f1"},
        {{{"customer_id", "c"}, {"role_id", "r"}, {"bucket", "b"}, {"s3_key", "k"}}, "c|r|b|key:k"},
        {{{"role_id", "r"}, {"s3_key", "k"}}, "|r||key:k"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fileWith(c.members).id().toStdString(), c.id);

    // Two listings of one object, with and without its file id, are told apart.
    const auto withId = fileWith({{"bucket", "b"}, {"s3_key", "k"}, {"file_id", "f"}});
    const auto withoutId = fileWith({{"bucket", "b"}, {"s3_key", "k"}});
    // The two ids are "||b|f" and "||b|key:k".
    EXPECT_NE(withId.id(), withoutId.id());
}

// Bucket and key are both required, and an empty text counts as missing for either. This differs
// from id(), which is formed whatever is absent.
TEST(StackmereFile, ReferenceNeedsBucketAndKeyAndDropsEmptyEtag)
{
    EXPECT_FALSE(fileWith({{"bucket", ""}, {"s3_key", "k"}}).ref().has_value());
    EXPECT_FALSE(fileWith({{"bucket", "b"}, {"s3_key", ""}}).ref().has_value());
    EXPECT_FALSE(fileWith({{"bucket", "b"}}).ref().has_value());
    EXPECT_FALSE(fileWith({{"s3_key", "k"}}).ref().has_value());

    const auto bare = fileWith({{"bucket", "b"}, {"s3_key", "k/q1.pdf"}, {"etag", ""}, {"file_id", ""}});
    const auto ref = bare.ref();
    ASSERT_TRUE(ref.has_value());
    // An empty etag becomes absent, whereas an empty file id is passed on as it is. Absent
    // customer and role turn into empty texts.
    EXPECT_EQ(*ref, (StackmereFileRef{QString(), QString(), QStringLiteral("b"), QStringLiteral("k/q1.pdf"), QString(),
                                      std::nullopt, QStringLiteral("q1.pdf")}));

    const auto full = json::decode<StackmereFile>(QByteArray(kFullFile));
    // The name in the reference is the record's filename unshortened, folder included.
    EXPECT_EQ(full.ref(), (StackmereFileRef{QStringLiteral("c1"), QStringLiteral("r1"), QStringLiteral("b1"),
                                            QStringLiteral("reports/q1.pdf"), QStringLiteral("f1"),
                                            QStringLiteral("e1"), QStringLiteral("reports/q1.pdf")}));
}

// Going from a reference to a record and back must lose nothing, or an object could not be found
// again from the rebuilt record. The key list is alphabetical because QJsonObject returns its keys
// sorted; it also shows that size, visibility and the flags stay absent and are not filled with
// defaults.
TEST(StackmereFile, RecordFromReferenceCarriesOnlyTheReference)
{
    const StackmereFileRef ref{QStringLiteral("c"),       QStringLiteral("r"), QStringLiteral("b"),
                               QStringLiteral("k/x.pdf"), QStringLiteral("f"), QStringLiteral("e"),
                               QStringLiteral("x.pdf")};
    const StackmereFile f = StackmereFile::fromRef(ref);
    EXPECT_EQ(f.filename, QStringLiteral("x.pdf"));
    EXPECT_EQ(f.s3Key, QStringLiteral("k/x.pdf"));
    EXPECT_EQ(f.id(), QStringLiteral("c|r|b|f"));
    EXPECT_EQ(f.ref(), ref);
    // Nothing the reference does not carry.
    EXPECT_EQ(f.toJson().keys(),
              (QStringList{"bucket", "customer_id", "etag", "file_id", "filename", "role_id", "s3_key"}));
}

TEST(StackmereFile, LocationLabel)
{
    struct Case {
        Members members;
        std::optional<QString> label;
    };
    // Visibility is looked at first, so a shared file does not show its folder. Viewer, editor and
    // revoked add a suffix, while owner or no permission adds none. The folder is the key without
    // its last part, and a closing slash does not count as a part of its own: "reports/2024/"
    // gives "reports". Keys under a first folder named exactly "uploads" get no label, but
    // "uploadsX" and "Uploads" are ordinary folders.
    const Case cases[] = {
        {{{"visibility", "shared"}, {"permission", "viewer"}}, QStringLiteral("Shared with you \u00B7 View")},
        {{{"visibility", "shared"}, {"permission", "editor"}}, QStringLiteral("Shared with you \u00B7 Edit")},
        {{{"visibility", "shared"}, {"permission", "revoked"}}, QStringLiteral("Shared with you \u00B7 Revoked")},
        {{{"visibility", "shared"}, {"permission", "owner"}}, QStringLiteral("Shared with you")},
        {{{"visibility", "shared"}, {"s3_key", "reports/a.pdf"}}, QStringLiteral("Shared with you")},
        {{{"visibility", "legacy"}, {"shared_from_role", "Ada"}}, QStringLiteral("Shared from Ada")},
        {{{"visibility", "legacy"}, {"shared_from_role", ""}}, QStringLiteral("Legacy shared")},
        {{{"visibility", "legacy"}}, QStringLiteral("Legacy shared")},
        {{{"visibility", "private"}, {"s3_key", "reports/2024/q1.pdf"}}, QStringLiteral("reports/2024")},
        {{{"visibility", "private"}, {"s3_key", "uploads/2024/a.pdf"}}, std::nullopt},
        {{{"visibility", "private"}, {"s3_key", "uploads/a.pdf"}}, std::nullopt},
        {{{"visibility", "private"}, {"s3_key", "uploadsX/a.pdf"}}, QStringLiteral("uploadsX")},
        {{{"visibility", "private"}, {"s3_key", "Uploads/a.pdf"}}, QStringLiteral("Uploads")},
        {{{"visibility", "private"}, {"s3_key", "a.pdf"}}, std::nullopt},
        {{{"visibility", "private"}, {"s3_key", "reports/2024/"}}, QStringLiteral("reports")},
        {{{"visibility", "private"}}, std::nullopt},
        // An unrecognised visibility follows the folder rule.
        {{{"visibility", "Shared"}, {"permission", "viewer"}, {"s3_key", "team/notes.md"}}, QStringLiteral("team")},
        {{{"s3_key", "team/notes.md"}}, QStringLiteral("team")},
    };
    for (const auto &c : cases) {
        const auto f = fileWith(c.members);
        EXPECT_EQ(show(f.locationLabel()), show(c.label)) << json::compact(f.toJson()).toStdString();
    }
}

// Equal records must have equal hashes, or a QSet could hold the same file twice.
TEST(StackmereFile, EqualRecordsHashAlike)
{
    const auto a = json::decode<StackmereFile>(QByteArray(kFullFile));
    auto b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // Clearing a single optional flag is enough to make the records differ, since absent is not
    // the same as true.
    b.canShare.reset();
    EXPECT_NE(a, b);
    // Three insertions with a repeated give two entries: the second a is recognised and b is kept
    // apart.
    QSet<StackmereFile> set{a, b, a};
    EXPECT_EQ(set.size(), 2);
}

TEST(SMUploadReceipt, StateReaderAndPublishedTest)
{
    using S = SMUploadReceipt::State;
    // As with file visibility, the match is exact: "Published" with a capital is unknown. A new
    // server state therefore reads as unknown until it is added to the enumeration.
    const std::pair<const char *, S> states[] = {
        {"uploading", S::uploading}, {"sealing", S::sealing},   {"queued", S::queued},   {"verifying", S::verifying},
        {"published", S::published}, {"aborting", S::aborting}, {"aborted", S::aborted}, {"rejected", S::rejected},
        {"unknown", S::unknown},     {"Published", S::unknown}, {"done", S::unknown},    {"", S::unknown},
    };
    for (const auto &[raw, expected] : states) {
        SMUploadReceipt r;
        r.state = QString::fromUtf8(raw);
        EXPECT_EQ(r.uploadState(), expected) << raw;
    }

    const QString id64(64, QLatin1Char('a'));
    struct Case {
        const char *what;
        QString state;
        std::optional<bool> ok;
        std::optional<QString> fileId;
        bool published;
    };
    // Each failing row breaks one of three conditions: the state is exactly "published", ok is
    // present and true, and the file id has 64 characters. An absent ok is not taken as success,
    // and 63 and 65 guard the length from both sides.
    const Case cases[] = {
        {"all three hold", QStringLiteral("published"), true, id64, true},
        {"ok absent", QStringLiteral("published"), std::nullopt, id64, false},
        {"ok false", QStringLiteral("published"), false, id64, false},
        {"63 characters", QStringLiteral("published"), true, QString(63, QLatin1Char('a')), false},
        {"65 characters", QStringLiteral("published"), true, QString(65, QLatin1Char('a')), false},
        {"no file id", QStringLiteral("published"), true, std::nullopt, false},
        {"other state", QStringLiteral("verifying"), true, id64, false},
        {"state in capitals", QStringLiteral("PUBLISHED"), true, id64, false},
    };
    for (const auto &c : cases) {
        SMUploadReceipt r;
        r.state = c.state;
        r.ok = c.ok;
        r.fileId = c.fileId;
        EXPECT_EQ(r.isPublished(), c.published) << c.what;
    }
}

// The receipt supplies bucket, key, file id and etag, while customer and role come from the scope
// passed in. The scope's first value, "acct", does not appear in the reference.
TEST(SMUploadReceipt, FileRefOfPublishedUpload)
{
    const StackmereScope scope{QStringLiteral("acct"), QStringLiteral("cust"), QStringLiteral("role")};
    SMUploadReceipt r;
    r.uploadId = QStringLiteral("u");
    r.state = QStringLiteral("published");
    r.ok = true;
    r.fileId = QString(64, QLatin1Char('f'));
    r.bucket = QStringLiteral("b");
    r.key = QStringLiteral("a/b/report.pdf");

    const auto ref = r.fileRef(scope);
    ASSERT_TRUE(ref.has_value());
    // Without a filename the name is the last part of the key, so "a/b/report.pdf" gives
    // "report.pdf".
    EXPECT_EQ(*ref, (StackmereFileRef{QStringLiteral("cust"), QStringLiteral("role"), QStringLiteral("b"),
                                      QStringLiteral("a/b/report.pdf"), r.fileId, std::nullopt,
                                      QStringLiteral("report.pdf")}));

    // A filename in the receipt wins over the name taken from the key. The etag is handled
    // differently from StackmereFile::ref(), which turns an empty one into an absent one.
    auto named = r;
    named.filename = QStringLiteral("Quarterly report.pdf");
    named.etag = QString();  // passed on unchanged, empty or not
    EXPECT_EQ(named.fileRef(scope)->filename, QStringLiteral("Quarterly report.pdf"));
    EXPECT_EQ(named.fileRef(scope)->etag, QString());

    // From here on each copy of the good receipt breaks one requirement: an empty bucket, an
    // absent key, and an upload that is not ok. Each must give no reference rather than a partly
    // filled one.
    auto noBucket = r;
    noBucket.bucket = QString();
    EXPECT_FALSE(noBucket.fileRef(scope).has_value());
    auto noKey = r;
    noKey.key.reset();
    EXPECT_FALSE(noKey.fileRef(scope).has_value());
    auto notOk = r;
    notOk.ok = false;
    EXPECT_FALSE(notOk.fileRef(scope).has_value());
}

// Both lists repeat one user id on purpose, to show that equality and hashing go by the whole
// record. A set of teammates therefore does not merge two entries for the same person; code that
// needs one entry per user has to key by user id itself.
TEST(SMSharing, TeammatesAndGrantsHashByAllFields)
{
    const auto sharing = json::decode<SMSharing>(
        R"({"file_id": "f", "teammates": [{"user_id": "u1"}, {"user_id": "u1", "name": "Ada"}],
            "grants": [{"user_id": "u1", "permission": "viewer", "revision": 1},
                       {"user_id": "u1", "permission": "viewer", "revision": 1, "available": true}]})");
    ASSERT_EQ(sharing.teammates.size(), 2);
    EXPECT_NE(sharing.teammates[0], sharing.teammates[1]);
    EXPECT_EQ(QSet<SMTeammate>(sharing.teammates.begin(), sharing.teammates.end()).size(), 2);
    // The grants differ only in available, absent in one and true in the other.
    EXPECT_NE(sharing.grants[0], sharing.grants[1]);
    EXPECT_EQ(qHash(sharing.grants[0]), qHash(SMGrant(sharing.grants[0])));
    // The missing flag stays absent after decoding and is not replaced by false, so callers have
    // to choose what absence means.
    EXPECT_FALSE(sharing.grants[0].available.has_value());
}
