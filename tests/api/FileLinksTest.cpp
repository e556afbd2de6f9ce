/*
 * Checks how download links of the storage service are recognised, how a file name is found for
 * them, and how a download lands in the local cache. The table tests feed links and header values
 * straight to the parsing functions. The download tests register an answer on the fake server, run
 * downloadFileLink to its end, then compare the request that arrived, the returned path and the
 * files on disk. An answer has to be registered before the call it serves, and a later one for the
 * same path takes the place of the earlier.
 */
#include "StorageFixture.h"

#include "api/StorageClient.h"
#include "api/ContentDisposition.h"
#include "records/LocalFiles.h"

#include <QFileInfo>

namespace {

class FileLinksTest : public StorageTest {
protected:
    void TearDown() override
    {
        // The folder is named by the SHA-256 of the account id. Several tests compare folder
        // listings exactly, so files left behind by one test would make another fail.
        QDir(QDir(Paths::temporaryFolder())
                 .filePath(QStringLiteral("kvt-stackmere/") + sha256Hex(QStringLiteral("acct-1"))))
            .removeRecursively();
    }
};

TEST_F(FileLinksTest, RecognisesTheServicesDownloadLinksOnly)
{
    struct Case {
        const char *link;
        bool isFileLink;
    };
    const QList<Case> cases{
        {"/api/stackmere/download?key=a.pdf", true},
        {"/api/stackmere/download", true},
        {"/api/stackmere%2Fdownload?key=a.pdf", true},
        {"https://localhost/api/stackmere/download?key=a.pdf", true},
        {"HTTPS://LocalHost:443/api/stackmere/download", true},
        {"https://127.0.0.1/api/stackmere/download", true},
        {"http://localhost/api/stackmere/download", false},
        {"https://localhost:8443/api/stackmere/download", false},
        {"https://ana@localhost/api/stackmere/download", false},
        {"https://ana:pw@localhost/api/stackmere/download", false},
        {"https://@localhost/api/stackmere/download", false},
        {"https://localhost/api/stackmere/download/", false},
        {"https://localhost/API/stackmere/download", false},
        {"https://localhost/api/stackmere/upload", false},
        {"https://127.0.0.2/api/stackmere/download", false},
        {"https://localhost.evil.example/api/stackmere/download", false},
        {"//localhost/api/stackmere/download", false},
        {"file:/api/stackmere/download", false},
        {"api/stackmere/download", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(client->storage().isFileLink(QUrl(QString::fromLatin1(c.link))), c.isFileLink);
    }
}

TEST_F(FileLinksTest, FileNameOfTheLinksKey)
{
    struct Case {
        const char *link;
        std::optional<QString> name;
    };
    // The name is the last path segment of the decoded key: "a%2Fb%2FQ3%20plan.pdf" becomes
    // "a/b/Q3 plan.pdf" and then "Q3 plan.pdf". A plus reads as a space, the earlier of two keys
    // wins, and the item name is case-sensitive. An empty key counts as no key.
    const QList<Case> cases{
        {"/api/stackmere/download?key=a/b/Quarterly+Report.pdf", QStringLiteral("Quarterly Report.pdf")},
        {"/api/stackmere/download?key=a%2Fb%2FQ3%20plan.pdf&key=other.pdf", QStringLiteral("Q3 plan.pdf")},
        {"/api/stackmere/download?Key=a.pdf", std::nullopt},
        {"/api/stackmere/download?key=", std::nullopt},
        {"/api/stackmere/download?file_id=1", std::nullopt},
        {"/api/stackmere/download", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(StorageClient::fileLinkKey(QUrl(QString::fromLatin1(c.link))), c.name);
    }

    // The earlier "etag" has no value and the later one does.
    const StorageClient::StorageQuery items{{QStringLiteral("etag"), QString()},
                                            {QStringLiteral("etag"), QStringLiteral("e2")},
                                            {QStringLiteral("Key"), QStringLiteral("k")}};
    // The item that comes first decides, even without a value: the search does not go on to "e2".
    EXPECT_EQ(StorageClient::queryValue(QStringLiteral("etag"), items), std::nullopt);
    EXPECT_EQ(StorageClient::queryValue(QStringLiteral("key"), items), std::nullopt);
    EXPECT_EQ(StorageClient::queryValue(QStringLiteral("Key"), items), QStringLiteral("k"));
}

TEST(ContentDispositionTest, FileNames)
{
    struct Case {
        std::optional<QString> header;
        std::optional<QString> name;
    };
    // A readable filename* wins over filename in either order. It falls back to filename when its
    // escapes are broken (%ZZ), its bytes are not UTF-8 (%FF) or it is empty. Without the two
    // apostrophes that set off charset and language, its text is taken literally, as in
    // "it's.pdf". A plain filename is not percent-decoded, so "a%20b.pdf" stays, and blanks around
    // it are trimmed. The literal for "über.pdf" is split because the hex escape \xBC would
    // otherwise swallow the "be" after it.
    const QList<Case> cases{
        {std::nullopt, std::nullopt},
        {QStringLiteral("attachment"), std::nullopt},
        {QStringLiteral("attachment; filename*=UTF-8''Q3%20plan.pdf; filename=\"fallback.pdf\""),
         QStringLiteral("Q3 plan.pdf")},
        {QStringLiteral("attachment; filename=\"fallback.pdf\"; filename*=UTF-8''%C3%BCber.pdf"),
         QString::fromUtf8("\xC3\xBC"
                           "ber.pdf")},
        {QStringLiteral("attachment; filename=report.pdf"), QStringLiteral("report.pdf")},
        {QStringLiteral("attachment;FILENAME=report.pdf"), QStringLiteral("report.pdf")},
        {QStringLiteral("attachment; FileName*=utf-8'en'Caf%C3%A9.txt"), QString::fromUtf8("Caf\xC3\xA9.txt")},
        {QStringLiteral("attachment; filename*=UTF-8''bad%ZZ.pdf; filename=\"ok.pdf\""), QStringLiteral("ok.pdf")},
        {QStringLiteral("attachment; filename*=UTF-8''%FF.pdf; filename=ok.pdf"), QStringLiteral("ok.pdf")},
        {QStringLiteral("attachment; filename*=UTF-8''; filename=ok.pdf"), QStringLiteral("ok.pdf")},
        {QStringLiteral("attachment; filename=\"\""), std::nullopt},
        {QStringLiteral("attachment; filename=\""), QStringLiteral("\"")},
        {QStringLiteral("attachment; filename=a%20b.pdf"), QStringLiteral("a%20b.pdf")},
        {QStringLiteral("attachment;\tfilename=  spaced.pdf\t ;"), QStringLiteral("spaced.pdf")},
        {QStringLiteral("attachment; filename*=plain.pdf"), QStringLiteral("plain.pdf")},
        {QStringLiteral("attachment; filename*=it's.pdf"), QStringLiteral("it's.pdf")},
    };
    for (const Case &c : cases) {
        // A missing header has no text to show, so the trace needs a stand-by word for it.
        SCOPED_TRACE(c.header.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(contentDispositionFilename(c.header), c.name);
    }
}

TEST_F(FileLinksTest, DownloadDropsIdentityItemsAndNamesTheFileFromTheAnswer)
{
    // The answer's name tries to climb two folders up. In the saved name the slashes become
    // underscores and the leading dots go, which leaves "_.._Board deck.pptx".
    fake.on("GET", "/api/stackmere/download")
        .reply(FakeAnswer(200, "bytes").header("content-disposition", "attachment; filename=\"../../Board deck.pptx\""));
    const QUrl link(
        QStringLiteral("/api/stackmere/download?customer_id=cust-7&role_id=role-7&bucket=b&key=k%2Fdeck.pptx"
                       "&user_id=u1&Actor=me&FORMAT=pdf&owner_user_id=o&authcid=a&AUTHENTICATED_CUSTOMER_ID=x"
                       "&file_id=f9&etag=e9&extra=keep%20me"));
    const QString local = runSync(client->storage().downloadFileLink(link, scope()));

    ASSERT_EQ(fake.requests().size(), 1);
    const FakeRequest &request = fake.requests().at(0);
    // user_id, Actor, owner_user_id, authcid and AUTHENTICATED_CUSTOMER_ID are dropped whatever
    // their case. FORMAT=pdf goes too, and format=proxy is appended at the end. The remaining
    // items keep their order and their escapes, so %2F and %20 arrive as written.
    EXPECT_EQ(
        request.query,
        "customer_id=cust-7&role_id=role-7&bucket=b&key=k%2Fdeck.pptx&file_id=f9&etag=e9&extra=keep%20me&format=proxy");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");

    // The customer and role in the link, not those of the caller's scope, choose the cache folder,
    // together with file_id and etag.
    StackmereScope linkScope = scope();
    linkScope.customerId = QStringLiteral("cust-7");
    linkScope.roleId = QStringLiteral("role-7");
    const QString folder = QDir(cacheDirectory(linkScope, QStringLiteral("f9"), QStringLiteral("e9"))).absolutePath();
    EXPECT_EQ(QFileInfo(local).absolutePath(), folder);
    // The server's name is made safe: it cannot leave the folder.
    EXPECT_EQ(QFileInfo(local).fileName(), QStringLiteral("_.._Board deck.pptx"));
    EXPECT_EQ(readAll(local), "bytes");
    // The finished file is alone in its folder, so no partial file stays beside it.
    EXPECT_EQ(filesUnder(folder), QStringList{local});
}

TEST_F(FileLinksTest, DownloadFallsBackToTheKeyAndAStableFolder)
{
    fake.on("GET", "/api/stackmere/download").reply(FakeAnswer(200, "one"));
    const QUrl link(QStringLiteral("/api/stackmere/download?bucket=bkt&key=a/b/Quarterly+Report.pdf"));
    const QString first = runSync(client->storage().downloadFileLink(link, scope()));
    EXPECT_EQ(QFileInfo(first).fileName(), QStringLiteral("Quarterly Report.pdf"));
    // The query as it is sent, with the plus left undecoded. Its hash is part of the folder, so a
    // change to how the query is rebuilt also moves the cached files.
    const QString rebuilt = QStringLiteral("bucket=bkt&key=a/b/Quarterly+Report.pdf&format=proxy");
    // Without a file_id the folder is keyed by "bucket|key", and without an etag by the hash of
    // the rebuilt query. Both come from the link alone, which makes the folder the same on each
    // download.
    EXPECT_EQ(QFileInfo(first).absolutePath(),
              QDir(cacheDirectory(scope(), QStringLiteral("bkt|a/b/Quarterly+Report.pdf"), sha256Hex(rebuilt)))
                  .absolutePath());

    // The same link lands in the same place and replaces the earlier copy.
    fake.on("GET", "/api/stackmere/download").reply(FakeAnswer(200, "two"));
    EXPECT_EQ(runSync(client->storage().downloadFileLink(link, scope())), first);
    EXPECT_EQ(readAll(first), "two");
    EXPECT_EQ(filesUnder(QFileInfo(first).absolutePath()), QStringList{first});

    // Neither a disposition nor a key: "download".
    const QString plain = runSync(
        client->storage().downloadFileLink(QUrl(QStringLiteral("/api/stackmere/download?file_id=f1")), scope()));
    // With a file_id but no key there is no path segment to take a name from.
    EXPECT_EQ(QFileInfo(plain).fileName(), QStringLiteral("download"));
}

// A new download of a link never costs the earlier copy: it stays as it was until
// the new one is complete and in its place.
TEST_F(FileLinksTest, AFailedDownloadKeepsTheEarlierCopy)
{
    const QUrl link(QStringLiteral("/api/stackmere/download?file_id=f2&etag=e2&key=r/report.pdf"));
    fake.on("GET", "/api/stackmere/download").reply(FakeAnswer(200, "earlier"));
    const QString earlier = runSync(client->storage().downloadFileLink(link, scope()));
    const QString folder = QFileInfo(earlier).absolutePath();
    // Something that is not a file holds the name another answer gives.
    const QString occupied = folder + QStringLiteral("/occupied.pdf");
    // A folder with a file in it cannot be replaced by moving a file onto its name, so the
    // download that is to be called "occupied.pdf" fails at its last step.
    ASSERT_TRUE(QDir().mkpath(occupied));
    {
        // The enclosing block destroys the QFile, which closes it and puts "kept" on disk before
        // the downloads start.
        QFile inside(occupied + QStringLiteral("/inside"));
        ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
        inside.write("kept");
    }

    struct Case {
        const char *name;
        FakeAnswer answer;
        StackmereError::Kind kind;
    };
    // The cases fail at successive stages: before a body is accepted, after 100 of 4096 bytes, and
    // once the whole body is there but can't take its final name.
    const Case cases[] = {
        {"refused", FakeAnswer::json(404, "{}"), StackmereError::Kind::notFound},
        {"cut off", FakeAnswer(200, QByteArray(4096, 'n')).cutAfter(100), StackmereError::Kind::transport},
        {"the final move fails",
         FakeAnswer(200, "new").header("Content-Disposition", "attachment; filename=occupied.pdf"),
         StackmereError::Kind::transport},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.on("GET", "/api/stackmere/download").reply(c.answer);
        EXPECT_EQ(errorOf(client->storage().downloadFileLink(link, scope())).kind(), c.kind);
        EXPECT_EQ(readAll(earlier), "earlier");
        QStringList left = filesUnder(folder);
        // The order of the listing is not relied on. Once sorted, "occupied.pdf/inside" stands
        // before "report.pdf", and a leftover partial file would show as an extra line.
        left.sort();
        EXPECT_EQ(left.join(QLatin1Char('\n')), occupied + QStringLiteral("/inside\n") + earlier);
    }
    EXPECT_EQ(readAll(occupied + QStringLiteral("/inside")), "kept");

    // After the failures the same link still works: the path is unchanged and only the content is
    // new.
    fake.on("GET", "/api/stackmere/download").reply(FakeAnswer(200, "new"));
    EXPECT_EQ(runSync(client->storage().downloadFileLink(link, scope())), earlier);
    EXPECT_EQ(readAll(earlier), "new");
}

TEST_F(FileLinksTest, FailuresSendNothingOrLeaveNothing)
{
    // Both a foreign host and a path that is not the download path give this error.
    const StackmereError notALink = StackmereError::invalid(QStringLiteral("That link isn't a Kestrova file link."));
    EXPECT_EQ(errorOf(client->storage().downloadFileLink(QUrl(QStringLiteral(
                                                             "https://127.0.0.2/api/stackmere/download?key=a")),
                                                         scope())),
              notALink);
    EXPECT_EQ(errorOf(client->storage().downloadFileLink(QUrl(QStringLiteral("/api/stackmere/files")), scope())),
              notALink);
    // The link is checked before the network is used, so a rejected link causes no request.
    EXPECT_TRUE(fake.requests().isEmpty());

    // The text of the "error" member becomes the message of the notFound error.
    fake.on("GET", "/api/stackmere/download").json(404, R"({"error":"That file was removed"})");
    const QUrl link(QStringLiteral("/api/stackmere/download?file_id=f1&etag=e1"));
    EXPECT_EQ(errorOf(client->storage().downloadFileLink(link, scope())),
              StackmereError::notFound(QStringLiteral("That file was removed")));
    EXPECT_EQ(filesUnder(cacheDirectory(scope(), QStringLiteral("f1"), QStringLiteral("e1"))), QStringList());

    fake.on("GET", "/api/stackmere/download").json(401, "{}");
    EXPECT_EQ(errorOf(client->storage().downloadFileLink(link, scope())), StackmereError::unauthorized());
    // The 404 before it raised no notice and the 401 raised exactly one.
    EXPECT_EQ(unauthorizedNotices, 1);
}

}  // namespace
