/*
 * Drives StorageClient's downloads, PDF previews and configuration fetch against a scripted fake
 * server, and checks what goes out, what comes back and what stays on disk. A test scripts the
 * answer of a route, runs the call to its end, then compares the logged request, the resulting
 * error and the files in the cache. The expected folder is computed with cacheDirectory from the
 * scope, the file's identity and its version, so a change to that derivation shows up here. The
 * cache lies on disk and outlives the client, so the tests share it and depend on it being cleared
 * between them.
 */
#include "StorageFixture.h"

#include "api/APITransport.h"
#include "api/StorageClient.h"
#include "records/LocalFiles.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkReply>

#include <algorithm>

namespace {

class DownloadsTest : public StorageTest {
protected:
    // The cache folder of the account used by these tests.
    static QString accountFolder()
    {
        // The hash of the account id names the folder. It has to be the account the downloads run
        // under: with another one, the checks that no file is left would look into an empty folder
        // and pass whatever the download did.
        return QDir(Paths::temporaryFolder())
            .filePath(QStringLiteral("kvt-stackmere/") + sha256Hex(QStringLiteral("acct-1")));
    }

    // Runs even after a failed ASSERT, so a copy left by one test can't break the next one's check
    // for an empty folder.
    void TearDown() override { QDir(accountFolder()).removeRecursively(); }
};

TEST_F(DownloadsTest, StoredFileDownloadsWithItsExactQueryIntoItsVersionFolder)
{
    fake.on("GET", "/api/stackmere/download")
        .reply(FakeAnswer(200, "PK-bytes").header("Content-Type", "application/octet-stream"));
    QList<double> fractions;
    const StackmereFile file = storedFile();
    const QString local = runSync(client->storage().downloadFile(file, scope(), [&](double f) { fractions.append(f); }));

    ASSERT_EQ(fake.requests().size(), 1);
    const FakeRequest &request = fake.requests().at(0);
    // The raw text is compared, so order and escaping count too: the slashes in the key go out as
    // they are, and format=proxy comes last.
    EXPECT_EQ(request.query, "customer_id=cust-1&role_id=role-1&bucket=bkt&key=role-1/Reports/"
                             "Q3.docx&file_id=fid-1&etag=etag-1&format=proxy");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    // The request asks for JSON although the answer is the file's bytes.
    EXPECT_EQ(request.header("Accept"), "application/json");

    EXPECT_EQ(QFileInfo(local).fileName(), QStringLiteral("Q3.docx"));
    // File id and etag together choose the folder, so another version of the same file gets a
    // folder of its own.
    EXPECT_EQ(QFileInfo(local).absolutePath(),
              QDir(cacheDirectory(scope(), QStringLiteral("fid-1"), QStringLiteral("etag-1"))).absolutePath());
    EXPECT_EQ(readAll(local), "PK-bytes");
    // Must stop the test here, because last() may not be called on an empty list.
    ASSERT_FALSE(fractions.isEmpty());
    EXPECT_EQ(fractions.last(), 1.0);
    // Nothing else is left beside it.
    EXPECT_EQ(filesUnder(QFileInfo(local).absolutePath()), QStringList{local});

    // The same version again replaces the local copy.
    fake.on("GET", "/api/stackmere/download").reply(FakeAnswer(200, "newer"));
    // The path is the same as before: the new bytes take the place of the old ones and no second
    // name is made.
    EXPECT_EQ(runSync(client->storage().downloadFile(file, scope())), local);
    EXPECT_EQ(readAll(local), "newer");
}

TEST_F(DownloadsTest, QueryAndFolderFallBackToScopeAndRevision)
{
    fake.on("GET", "/api/stackmere/download").reply(FakeAnswer(200, "x"));
    StackmereFile file = storedFile(QStringLiteral("notes.txt"));
    // With neither id nor etag, the query leaves both parameters out instead of sending them
    // empty. The folder then uses bucket and key joined by a bar as the identity, and "rev:7" as
    // the version.
    file.fileId.reset();
    file.etag.reset();
    file.customerId = QString();  // empty: the scope's customer goes out
    file.revision = 7;
    const QString local = runSync(client->storage().downloadFile(file, scope()));

    EXPECT_EQ(fake.requests().at(0).query,
              "customer_id=cust-1&role_id=role-1&bucket=bkt&key=role-1/notes.txt&format=proxy");
    EXPECT_EQ(QFileInfo(local).absolutePath(),
              QDir(cacheDirectory(scope(), QStringLiteral("bkt|role-1/notes.txt"), QStringLiteral("rev:7")))
                  .absolutePath());

    file.revision.reset();
    // With the revision gone too, the version part is an empty string. downloadDestination only
    // works out the path, so no answer needs to be scripted for it.
    EXPECT_EQ(QFileInfo(StorageClient::downloadDestination(file, scope(), QStringLiteral("notes.txt"))).absolutePath(),
              QDir(cacheDirectory(scope(), QStringLiteral("bkt|role-1/notes.txt"), QString())).absolutePath());

    // The file's own customer and Tovrin choose the folder where it names them.
    StackmereFile shared = storedFile();
    shared.customerId = QStringLiteral("cust-2");
    shared.roleId = QString();  // present though empty: kept
    StackmereScope expected = scope();
    expected.customerId = QStringLiteral("cust-2");
    // The two fields differ here: an empty role replaces the scope's role, while the empty
    // customer above fell back to the scope's.
    expected.roleId = QString();
    EXPECT_EQ(QFileInfo(StorageClient::downloadDestination(shared, scope(), QStringLiteral("../x"))).absolutePath(),
              QDir(cacheDirectory(expected, QStringLiteral("fid-1"), QStringLiteral("etag-1"))).absolutePath());
    // The name can't lead out of the version folder: "../x" becomes the single component "_x".
    EXPECT_EQ(QFileInfo(StorageClient::downloadDestination(shared, scope(), QStringLiteral("../x"))).fileName(),
              QStringLiteral("_x"));
}

TEST_F(DownloadsTest, FileWithoutExactReferenceSendsNothing)
{
    StackmereFile file = storedFile();
    // An empty bucket is enough to make the reference incomplete, though the key is still there.
    file.bucket = QString();
    const QString text = QStringLiteral("This file has no exact reference and can't be opened. Refresh your files.");
    EXPECT_EQ(errorOf(client->storage().downloadFile(file, scope())), StackmereError::invalid(text));
    EXPECT_EQ(errorOf(client->storage().downloadPDFPreview(file, scope())), StackmereError::invalid(text));
    // The empty log shows that both calls check the reference before they send anything.
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(DownloadsTest, PDFPreviewOfOfficeFilesOnly)
{
    fake.on("GET", "/api/stackmere/convert-pdf").reply(FakeAnswer(200, "%PDF-1.7"));
    StackmereFile word = storedFile(QStringLiteral("Reports/Q3.docx"));
    // The upper-case ending checks that the type is recognised in either case, and the query below
    // that the key goes out with its case unchanged.
    word.s3Key = QStringLiteral("role-1/Reports/Q3.DOCX");
    const QString preview = runSync(client->storage().downloadPDFPreview(word, scope()));
    EXPECT_EQ(QFileInfo(preview).fileName(), QStringLiteral("Q3.pdf"));
    // The preview lies in the folder of the original's version, so a new version never shows an
    // old preview.
    EXPECT_EQ(QFileInfo(preview).absolutePath(),
              QFileInfo(StorageClient::downloadDestination(word, scope(), QStringLiteral("Q3.docx"))).absolutePath());
    EXPECT_EQ(readAll(preview), "%PDF-1.7");
    ASSERT_EQ(fake.requests().size(), 1);
    // Same parameters as a download, but without format=proxy.
    EXPECT_EQ(fake.requests().at(0).query,
              "customer_id=cust-1&role_id=role-1&bucket=bkt&key=role-1/Reports/Q3.DOCX&file_id=fid-1&etag=etag-1");

    // Nothing stands before the extension here, so there is no base name to put ".pdf" after and
    // the fixed name "preview.pdf" is used.
    StackmereFile slides = storedFile(QStringLiteral(".ppt"));
    EXPECT_EQ(QFileInfo(runSync(client->storage().downloadPDFPreview(slides, scope()))).fileName(),
              QStringLiteral("preview.pdf"));

    const QString onlyOffice = QStringLiteral("Only Word and PowerPoint files can be previewed as PDF.");
    StackmereFile pdf = storedFile(QStringLiteral("scan.pdf"));
    EXPECT_EQ(errorOf(client->storage().downloadPDFPreview(pdf, scope())), StackmereError::invalid(onlyOffice));
    // The key decides over the name.
    StackmereFile renamed = storedFile(QStringLiteral("report.docx"));
    renamed.s3Key = QStringLiteral("role-1/report.txt");
    EXPECT_EQ(errorOf(client->storage().downloadPDFPreview(renamed, scope())), StackmereError::invalid(onlyOffice));
    // Only the Word file and the slides were requested; the two refused files sent nothing.
    EXPECT_EQ(fake.requests().size(), 2);
}

// Every failure leaves nothing in the cache folder, and an earlier copy stays.
TEST_F(DownloadsTest, FailuresLeaveNoFileBehind)
{
    const StackmereFile file = storedFile(QStringLiteral("data.csv"));
    const QString destination = StorageClient::downloadDestination(file, scope(), QStringLiteral("data.csv"));
    const QString folder = QFileInfo(destination).absolutePath();

    struct Case {
        const char *name;
        FakeAnswer answer;
        StackmereError error;
        // How many times the client is expected to announce an expired session.
        int notices;
    };
    // The padding makes the error body more than 10,000 bytes long; the message must still be
    // found in it.
    const QByteArray longBody = R"({"error":"Gone fishing"})" + QByteArray(10'000, ' ');
    // A 401 raises the notice, and so does a 403 whose error text is "Unauthorized", though that
    // one still ends as forbidden. The last case sends 1,000 of 100,000 bytes and ends with the
    // same offline error as a failed connection.
    const QList<Case> cases{
        {"404 with message", FakeAnswer::json(404, longBody), StackmereError::notFound(QStringLiteral("Gone fishing")),
         0},
        {"401", FakeAnswer::json(401, "{}"), StackmereError::unauthorized(), 1},
        {"403 expired", FakeAnswer::json(403, R"({"error":"Unauthorized"})"),
         StackmereError::forbidden(QStringLiteral("Unauthorized")), 1},
        {"500", FakeAnswer(500), StackmereError::unavailable(), 0},
        {"body cut off", FakeAnswer(200, QByteArray(100'000, 'x')).cutAfter(1000),
         StackmereError::transport(QStringLiteral("You're offline. Check your connection and try again.")), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The counter runs on across calls, so each case starts it from zero.
        unauthorizedNotices = 0;
        fake.on("GET", "/api/stackmere/download").reply(c.answer);
        EXPECT_EQ(errorOf(client->storage().downloadFile(file, scope())), c.error);
        EXPECT_EQ(unauthorizedNotices, c.notices);
        // The cases share one destination, so a leftover from any of them would show here.
        EXPECT_EQ(filesUnder(folder), QStringList());
    }

    // With an earlier copy in place, a failed download keeps it intact.
    fake.on("GET", "/api/stackmere/download").reply(FakeAnswer(200, "v1"));
    runSync(client->storage().downloadFile(file, scope()));
    fake.on("GET", "/api/stackmere/download").reply(FakeAnswer(200, QByteArray(100'000, 'y')).cutAfter(10));
    // The error itself was covered by the table above; this call is made for its effect on the
    // files.
    errorOf(client->storage().downloadFile(file, scope()));
    // Exactly one file: the earlier copy is there and no partial file lies beside it.
    EXPECT_EQ(filesUnder(folder), QStringList{destination});
    EXPECT_EQ(readAll(destination), "v1");
}

TEST_F(DownloadsTest, SuccessFromAnotherPathMeansTheSessionExpired)
{
    // The client follows the redirect and ends with a 200 from /login. Judged by status alone, the
    // sign-in page would be saved as the document, so the path of the final answer has to be
    // compared.
    fake.on("GET", "/api/stackmere/download").reply(FakeAnswer::redirect(302, fake.url("/login")));
    fake.on("GET", "/login").reply(FakeAnswer::text(200, "<html>sign in</html>", "text/html"));
    const StackmereFile file = storedFile();
    EXPECT_EQ(errorOf(client->storage().downloadFile(file, scope())), StackmereError::unauthorized());
    EXPECT_EQ(unauthorizedNotices, 1);
    EXPECT_EQ(filesUnder(accountFolder()), QStringList());

    // A redirect that keeps the path is an ordinary download.
    fake.on("GET", "/api/stackmere/download")
        .reply(FakeAnswer::redirect(307, fake.url(FakeConsole::Scheme::http, FakeConsole::localHost,
                                                  "/api/stackmere/download")))
        .reply(FakeAnswer(200, "moved"));
    // The first request gets the 307 and the second, to the same path, gets the file.
    EXPECT_EQ(readAll(runSync(client->storage().downloadFile(file, scope()))), "moved");
    // Still the one notice from the first half.
    EXPECT_EQ(unauthorizedNotices, 1);
}

TEST_F(DownloadsTest, UnannouncedLengthReportsNoProgress)
{
    // No Content-Length is sent, so there is no total to work out a fraction from. finish() ends
    // the body properly, which makes this a complete download and not a cut one.
    fake.on("GET", "/api/stackmere/download").stream([](FakeStream &s) {
        s.begin(200, {{"Content-Type", "application/octet-stream"}});
        s.write("part one, ");
        s.write("part two");
        s.finish();
    });
    QList<double> fractions;
    const QString local = runSync(
        client->storage().downloadFile(storedFile(), scope(), [&](double f) { fractions.append(f); }));
    EXPECT_EQ(readAll(local), "part one, part two");
    EXPECT_TRUE(fractions.isEmpty());
}

TEST_F(DownloadsTest, CancellingMidBodyEndsCancelledWithoutFiles)
{
    // The stream is left open, so the download can't end by itself before it is cancelled.
    fake.on("GET", "/api/stackmere/download").stream([](FakeStream &s) {
        s.begin(200, {{"Content-Type", "application/octet-stream"}});
        s.write("first bytes");
    });
    CancelToken token;
    // The call sends its request at once, without being awaited; the wait for the stream below
    // relies on that.
    auto task = client->storage().downloadFile(storedFile(), scope(), {}, token);
    ASSERT_TRUE(fake.waitForStream());
    // The answer's head is in, so the body is being read into the partial file.
    ASSERT_TRUE(waitUntil([&] {
        // The reply isn't handed out by the client, so it is looked up among the session's
        // children. Its status is set once the head has arrived.
        const auto replies = client->transport().smSession()->findChildren<QNetworkReply *>();
        return std::any_of(replies.cbegin(), replies.cend(), [](const QNetworkReply *reply) {
            return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
        });
    }));
    token.cancel();
    EXPECT_EQ(errorOf(std::move(task)), StackmereError::cancelled());
    EXPECT_EQ(filesUnder(accountFolder()), QStringList());
}

TEST_F(DownloadsTest, IdleTimeOutIsUnavailable)
{
    // Shortens the limit so that the silence after the first bytes ends the download quickly. It
    // has to be set before the request starts.
    client->transport().timeouts().request = 200ms;
    fake.on("GET", "/api/stackmere/download").stream([](FakeStream &s) {
        s.begin(200, {{"Content-Type", "application/octet-stream"}});
        s.write("then silence");
    });
    // A time-out has its own text and kind, apart from the offline error of a lost connection.
    EXPECT_EQ(errorOf(client->storage().downloadFile(storedFile(), scope())),
              StackmereError::unavailable(QStringLiteral("The file service took too long to respond. Try again.")));
    EXPECT_EQ(filesUnder(accountFolder()), QStringList());
}

TEST_F(DownloadsTest, StorageConfigFiltersAuditTrailFiles)
{
    // Files are dropped when audit_trail is a whole segment of the key, at its start or further
    // in. "audit_trail_notes" is another segment and stays, and so does a file without a key,
    // which leaves a.txt, b.txt and c.txt.
    const QByteArray config = R"({"storage_mode":"personal","files":[
        {"filename":"a.txt","s3_key":"role-1/a.txt"},
        {"filename":"log1","s3_key":"audit_trail/2024/log1"},
        {"filename":"log2","s3_key":"role-1/x/audit_trail/log2"},
        {"filename":"b.txt","s3_key":"role-1/audit_trail_notes/b.txt"},
        {"filename":"c.txt"}]})";
    fake.on("GET", "/api/stackmere/personal/config").json(200, config);
    const StackmereConfig personal = runSync(client->storage().fetchStorageConfig(scope()));
    ASSERT_TRUE(personal.files);
    QStringList names;
    for (const StackmereFile &f : *personal.files)
        names.append(f.filename);
    EXPECT_EQ(names, (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
    EXPECT_EQ(personal.storageMode, QStringLiteral("personal"));
    EXPECT_EQ(fake.requests().at(0).query, "customer_id=cust-1&role_id=role-1");

    fake.on("GET", "/api/stackmere/config").json(200, R"({"storage_mode":"shared"})");
    // An empty role chooses the path without "personal" and leaves role_id out of the query.
    const StackmereConfig plain = runSync(client->storage().fetchStorageConfig(scope(QString())));
    // An answer without a file list gives an empty list, not an absent one.
    EXPECT_EQ(plain.files, QList<StackmereFile>());
    EXPECT_EQ(fake.requests().at(1).path, "/api/stackmere/config");
    EXPECT_EQ(fake.requests().at(1).query, "customer_id=cust-1");

    fake.on("GET", "/api/stackmere/config").json(401, "{}");
    EXPECT_EQ(errorOf(client->storage().fetchStorageConfig(scope(QString()))), StackmereError::unauthorized());
    EXPECT_EQ(unauthorizedNotices, 1);

    // The list is read away from the window's thread; an answer that is not a
    // configuration still comes back as a decoding error.
    for (const QByteArray &body : {QByteArray(R"({"files":"none"})"), QByteArray("[1,2"), QByteArray("{}x")}) {
        SCOPED_TRACE(body.toStdString());
        fake.on("GET", "/api/stackmere/config").json(200, body);
        // The bodies are a list of the wrong type, an array that never closes and an object with
        // text behind it. Only the kind is compared, so the wording may change.
        EXPECT_EQ(errorOf(client->storage().fetchStorageConfig(scope(QString()))).kind(),
                  StackmereError::Kind::decoding);
    }
}

}  // namespace
