/*
 * Checks the delete, sharing, external link and quota calls of the storage client, both the
 * requests they send and the records or errors they end with. A test gives the fake console its
 * answers with fake.on, runs the returned task to its end through runSync or errorOf, and then
 * reads fake.requests() by index, so the order of calls within a test matters. Argument checks are
 * the exception: they script no answer and expect an empty request log. The files under test start
 * from storedFile(), which is valid for every call here, and differ only in the fields a test
 * changes.
 */
#include "StorageFixture.h"

#include "api/StorageClient.h"
#include <QJsonDocument>

namespace {

class SharingTest : public StorageTest {
protected:
    // Comparing parsed objects makes the expectations independent of key order and spacing. Text
    // that doesn't parse gives an empty object.
    static QJsonObject object(const QByteArray &json) { return QJsonDocument::fromJson(json).object(); }
};

TEST_F(SharingTest, DeleteSendsIdentityAndRevision)
{
    fake.on("POST", "/api/stackmere/personal/delete").json(200, "{}");
    runSync(client->storage().deleteFile(storedFile(), scope()));
    ASSERT_EQ(fake.requests().size(), 1);
    EXPECT_EQ(fake.requests().at(0).json(),
              object(R"({"customer_id":"cust-1","role_id":"role-1","file_id":"fid-1","expected_revision":3})"));
    // The parsed comparison says nothing about how the number was written, so the raw bytes are
    // checked for a plain 3.
    EXPECT_TRUE(fake.requests().at(0).body.contains("\"expected_revision\":3"));
    // The identity travels in the body alone, unlike the sharing read, which puts it in the query.
    EXPECT_FALSE(fake.requests().at(0).hasQuery);

    struct Case {
        QByteArray body;
        int status;
        // No error means that the delete has to succeed.
        std::optional<StackmereError> error;
    };
    // Status 200 alone doesn't settle the outcome: a null "success" passes like true, false is a
    // conflict, and a string is a decoding error. With status 409 the server's own text is carried
    // into the conflict.
    const QList<Case> cases{
        {R"({"success":true})", 200, std::nullopt},
        {R"({"success":null})", 200, std::nullopt},
        {R"({"success":false})", 200, StackmereError::conflict()},
        {R"({"success":"no"})", 200, StackmereError::decoding(QString())},
        {R"({"error":"Changed since you loaded it"})", 409,
         StackmereError::conflict(QStringLiteral("Changed since you loaded it"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        // Each round registers the same route again and relies on the newest answer being the one
        // served.
        fake.on("POST", "/api/stackmere/personal/delete").json(c.status, c.body);
        if (!c.error) {
            runSync(client->storage().deleteFile(storedFile(), scope()));
            continue;
        }
        const StackmereError error = errorOf(client->storage().deleteFile(storedFile(), scope()));
        EXPECT_EQ(error.kind(), c.error->kind());
        // Only the kind is fixed for decoding errors; their text is left open.
        if (c.error->kind() != StackmereError::Kind::decoding) {
            EXPECT_EQ(error, *c.error);
        }
    }
}

// No route is scripted here, because each call has to fail on its arguments before anything is
// sent.
TEST_F(SharingTest, ArgumentChecksSendNothing)
{
    const StackmereError cannotDelete = StackmereError::invalid(
        QStringLiteral("This file can't be deleted from here."));
    const StackmereError notOwn = StackmereError::invalid(
        QStringLiteral("Only your own private files can be shared with teammates."));
    const StackmereError badPermission = StackmereError::invalid(QStringLiteral("Choose View, Edit or Revoke."));
    const StackmereError noTeammate = StackmereError::invalid(QStringLiteral("Choose a teammate."));
    const StackmereError noLink = StackmereError::forbidden(
        QStringLiteral("You can't create an external link for this file."));

    // Every variant starts from a fresh valid file, so a refusal can be traced to the fields
    // changed in it and no change leaks into the next variant.
    auto with = [](std::function<void(StackmereFile &)> change) {
        StackmereFile f = storedFile();
        change(f);
        return f;
    };
    // An absent flag is refused just like an explicit false: deleting needs canDelete to be
    // present and true.
    const StackmereFile noDeleteFlag = with([](StackmereFile &f) { f.canDelete.reset(); });
    const StackmereFile deleteDenied = with([](StackmereFile &f) { f.canDelete = false; });
    const StackmereFile noFileId = with([](StackmereFile &f) { f.fileId.reset(); });
    // This optional is set but holds an empty string, a different state from the reset one above.
    // Both have to be refused.
    const StackmereFile emptyFileId = with([](StackmereFile &f) { f.fileId = QString(); });
    const StackmereFile noRevision = with([](StackmereFile &f) { f.revision.reset(); });
    const StackmereFile sharedWithMe = with([](StackmereFile &f) { f.visibilityRaw = QStringLiteral("shared"); });
    const StackmereFile unknownVisibility = with([](StackmereFile &f) { f.visibilityRaw.reset(); });
    const StackmereFile noLinkFlag = with([](StackmereFile &f) { f.canExternalLink.reset(); });
    // A legacy file is linked by bucket and key, so without a key there is nothing to link, even
    // though this one still has a file id.
    const StackmereFile legacyWithoutKey = with([](StackmereFile &f) {
        f.visibilityRaw = QStringLiteral("legacy");
        f.s3Key = QString();
    });
    const QString viewer = QStringLiteral("viewer");
    const QString ana = QStringLiteral("user-ana");

    EXPECT_EQ(errorOf(client->storage().deleteFile(noDeleteFlag, scope())), cannotDelete);
    EXPECT_EQ(errorOf(client->storage().deleteFile(deleteDenied, scope())), cannotDelete);
    EXPECT_EQ(errorOf(client->storage().deleteFile(noFileId, scope())), cannotDelete);
    EXPECT_EQ(errorOf(client->storage().deleteFile(emptyFileId, scope())), cannotDelete);
    EXPECT_EQ(errorOf(client->storage().deleteFile(noRevision, scope())), cannotDelete);

    EXPECT_EQ(errorOf(client->storage().fetchSharing(noFileId, scope())), notOwn);
    EXPECT_EQ(errorOf(client->storage().fetchSharing(emptyFileId, scope())), notOwn);
    // Checked in order: the file first, then the permission, then the teammate.
    EXPECT_EQ(errorOf(client->storage().setSharing(emptyFileId, scope(), QString(), QStringLiteral("owner"), 1)),
              notOwn);
    // The permission and the teammate are both wrong here; the permission error wins because it is
    // checked first.
    EXPECT_EQ(errorOf(client->storage().setSharing(storedFile(), scope(), QString(), QStringLiteral("owner"), 1)),
              badPermission);
    // Permissions are matched with their case: "Viewer" is refused, while "viewer" passes on to
    // the teammate check below.
    EXPECT_EQ(errorOf(client->storage().setSharing(storedFile(), scope(), ana, QStringLiteral("Viewer"), 1)),
              badPermission);
    EXPECT_EQ(errorOf(client->storage().setSharing(storedFile(), scope(), ana, QString(), 1)), badPermission);
    EXPECT_EQ(errorOf(client->storage().setSharing(storedFile(), scope(), QString(), viewer, 1)), noTeammate);

    EXPECT_EQ(errorOf(client->storage().createExternalLink(sharedWithMe, scope())), noLink);
    EXPECT_EQ(errorOf(client->storage().createExternalLink(unknownVisibility, scope())), noLink);
    EXPECT_EQ(errorOf(client->storage().createExternalLink(noLinkFlag, scope())), noLink);
    EXPECT_EQ(errorOf(client->storage().createExternalLink(emptyFileId, scope())), noLink);
    EXPECT_EQ(errorOf(client->storage().createExternalLink(legacyWithoutKey, scope())), noLink);

    // A role is required for the quota. An empty customer is not refused, as the quota test at the
    // end shows.
    EXPECT_EQ(errorOf(client->storage().fetchQuota(QStringLiteral("cust-1"), QString())),
              StackmereError::roleRequired());

    // One check at the end covers all the calls above, since the log is never cleared in between.
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(SharingTest, SharingReadsAndChanges)
{
    fake.on("GET", "/api/stackmere/personal/sharing").json(200, R"({"file_id":"fid-1",
        "teammates":[{"user_id":"u2","name":"Ana"}],
        "grants":[{"user_id":"u2","permission":"viewer","revision":4}]})");
    fake.on("POST", "/api/stackmere/personal/sharing")
        .json(200, R"({"success":true,"grant":{"user_id":"u2","permission":"editor","revision":5}})");

    // A file that names no customer or Tovrin of its own is the scope's.
    StackmereFile file = storedFile();
    // One field is absent and the other is empty; both have to fall back to the scope, giving
    // cust-1 and role-1 in the query and in the body.
    file.customerId.reset();
    file.roleId = QString();
    const SMSharing sharing = runSync(client->storage().fetchSharing(file, scope()));
    EXPECT_EQ(sharing.grants.value(0).revision, 4);
    EXPECT_EQ(fake.requests().at(0).query, "customer_id=cust-1&role_id=role-1&file_id=fid-1");
    EXPECT_FALSE(fake.requests().at(0).hasHeader("Content-Type"));

    // A single space counts as a teammate and is sent untrimmed. The revision is 2^53 + 1, which a
    // double would round to 9007199254740992, so a detour through floating point would show in the
    // raw body.
    const SMShareResult result = runSync(
        client->storage().setSharing(file, scope(), QStringLiteral(" "), QStringLiteral("editor"), 9007199254740993));
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.grant->revision, 5);
    const FakeRequest &post = fake.requests().at(1);
    const QJsonObject body = post.json();
    // keys() returns the names sorted, so this list is alphabetical. Comparing it whole also rules
    // out extra fields.
    EXPECT_EQ(body.keys(), (QStringList{QStringLiteral("customer_id"), QStringLiteral("expected_revision"),
                                        QStringLiteral("file_id"), QStringLiteral("permission"),
                                        QStringLiteral("recipient_user_id"), QStringLiteral("role_id")}));
    EXPECT_EQ(body.value(QStringLiteral("recipient_user_id")).toString(), QStringLiteral(" "));
    EXPECT_EQ(body.value(QStringLiteral("customer_id")).toString(), QStringLiteral("cust-1"));
    EXPECT_EQ(body.value(QStringLiteral("role_id")).toString(), QStringLiteral("role-1"));
    // A whole 64-bit number, exactly.
    EXPECT_TRUE(post.body.contains("\"expected_revision\":9007199254740993"));

    fake.on("POST", "/api/stackmere/personal/sharing").json(409, R"({"error":"Someone changed this"})");
    EXPECT_EQ(errorOf(client->storage().setSharing(file, scope(), QStringLiteral("u2"), QStringLiteral("revoked"), 0)),
              StackmereError::conflict(QStringLiteral("Someone changed this")));
    // Revision 0 is a real value: it is sent as 0, neither refused nor left out.
    EXPECT_TRUE(fake.requests().at(2).body.contains("\"expected_revision\":0"));
}

TEST_F(SharingTest, ExternalLinksForPrivateAndLegacyFiles)
{
    const QByteArray link = R"({"url":"https://files.example/x","expires_in":3600})";
    fake.on("POST", "/api/stackmere/personal/link").json(200, link);
    fake.on("POST", "/api/stackmere/share").json(200, link);

    StackmereFile own = storedFile();
    own.customerId = QString();
    // The file's own role wins over the scope's: the scope says role-9, yet role-1 is sent. Only
    // the empty customer is filled in from the scope.
    EXPECT_EQ(runSync(client->storage().createExternalLink(own, scope(QStringLiteral("role-9")))).expiresIn, 3600);
    EXPECT_EQ(fake.requests().at(0).json(), object(R"({"customer_id":"cust-1","role_id":"role-1","file_id":"fid-1"})"));

    StackmereFile legacy = storedFile();
    legacy.visibilityRaw = QStringLiteral("legacy");
    // The legacy route doesn't need a file id, so its absence must not block the link.
    legacy.fileId.reset();
    runSync(client->storage().createExternalLink(legacy, scope()));
    ASSERT_EQ(fake.requests().size(), 2);
    EXPECT_EQ(fake.requests().at(1).path, "/api/stackmere/share");
    // The legacy body names the file by bucket and key and carries no role_id.
    EXPECT_EQ(fake.requests().at(1).json(),
              object(R"({"customer_id":"cust-1","bucket":"bkt","key":"role-1/Reports/Q3.docx"})"));

    fake.on("POST", "/api/stackmere/personal/link").json(403, R"({"error":"Links are off for this workspace"})");
    EXPECT_EQ(errorOf(client->storage().createExternalLink(own, scope())),
              StackmereError::forbidden(QStringLiteral("Links are off for this workspace")));
}

TEST_F(SharingTest, QuotaOfATovrin)
{
    fake.on("GET", "/api/stackmere/quota").json(200, R"({"used_bytes":1500,"limit_bytes":10000,"used_human":"1.5 KB"})");
    // The empty customer still goes out as "customer_id=", and the space in the role becomes %20,
    // not a plus sign.
    const SMQuota quota = runSync(client->storage().fetchQuota(QString(), QStringLiteral("role 1")));
    EXPECT_EQ(quota.usedBytes, 1500);
    EXPECT_EQ(quota.usedHuman, QStringLiteral("1.5 KB"));
    EXPECT_EQ(fake.requests().at(0).query, "customer_id=&role_id=role%201");
}

}  // namespace
