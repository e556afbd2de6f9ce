// Both fakes speak the protocol: every kind of record the demo console
// (dev/fake-console) and the tests' file storage serve goes through the client's
// own strict readers, and the values that the client checks beyond decoding (a
// published file's 64-character identifier, the part geometry, the scope of a
// listing) are what it needs.

#include "UploaderFixture.h"

#include "api/APITransport.h"
#include "api/AccountClient.h"
#include "api/BackgroundClient.h"
#include "api/ChatClient.h"
#include "api/ConversationsClient.h"
#include "api/EventsClient.h"
#include "api/StorageClient.h"
#include "records/AgentActivity.h"
#include "records/AppNotification.h"
#include "records/Conversation.h"
#include "records/APIMessage.h"
#include "records/MessageMetadata.h"
#include "records/PasskeyAuthOptions.h"
#include "records/PasskeyRegisterOptions.h"
#include "records/Run.h"
#include "records/SMExternalLink.h"
#include "records/SMQuota.h"
#include "records/SMShareResult.h"
#include "records/SMSharing.h"
#include "records/ScheduledJob.h"
#include "records/Session.h"
#include "records/StackmereConfig.h"
#include "records/Subagent.h"
#include "records/WorkflowFile.h"
#include "records/WorkflowKind.h"
#include "records/WorkforceResponse.h"
#include "fake/DemoConsole.h"
#include "fake/FakeStackmere.h"
#include "support/StreamDrain.h"

#include <QImage>
#include <QUuid>

namespace {

// Time limit for reading streams and for the upload of several megabytes; the short calls keep the
// default of runSync().
constexpr auto kSlow = std::chrono::seconds(60);

// The demo in a test: no timers of its own, answers streamed without pauses.
DemoConsole::Options testOptions()
{
    // The counts below are part of what the first test expects: 14 roles, 8 + 3 conversations, 10
    // + 9 subagents and at least 13 + 3 files, where the second number of each sum comes from
    // here. A change to one of them needs the same change there.
    DemoConsole::Options o;
    o.live = false;
    // Milliseconds between the pieces of an answer. The test of their order overrides this with 0
    // and 1.
    o.answerPaceMs = 1;
    o.tovrins = 14;  // more than the pool: numbered names
    o.files = 3;
    o.tasks = 9;
    o.conversations = 3;
    return o;
}

QString signInByEmailCode(APIClient &client, const QString &email)
{
    // The code is asked for first and then answered. The token is returned and not installed, so
    // the caller decides when its client starts to act as this account.
    const AccountClient::LoginResult login = runSync(client.account().login(email, false));
    EXPECT_TRUE(login.response.success) << login.response.error.value_or("-").toStdString();
    EXPECT_TRUE(login.response.requires2fa.value_or(false));
    return runSync(client.account().verifyTwoFactor(email, QStringLiteral("123456")));
}

// Every event of one streamed answer to `message`.
QList<ChatEvent> chatAnswer(APIClient &client, const Role &role, const QString &message, const QString &conversation)
{
    // Shared, so that the reader can keep its own hold on the results if the wait below gives up.
    auto out = std::make_shared<Drained<ChatEvent>>();
    // The same text is passed as what is sent and as what was typed. The attachments test needs
    // two different texts and therefore calls streamChat() itself.
    auto reading = drain(client.chat().streamChat(message, message, role.roleId, {}, {},
                                                  QStringLiteral("macos-") + role.roleId + QStringLiteral("-1A2B3C4D"),
                                                  conversation, QUuid::createUuid().toString(QUuid::WithoutBraces)),
                         out);
    // A timeout is recorded as a failure but does not stop the function: the events received so
    // far are still returned.
    EXPECT_TRUE(waitUntil([&] { return out->ended; }, kSlow));
    EXPECT_FALSE(out->error);
    return out->values;
}

QString joinedChunks(const QList<ChatEvent> &events)
{
    // Tool steps, history and other kinds are skipped, so the result can be compared with the text
    // of the done event and with the stored message.
    QString text;
    for (const ChatEvent &e : events)
        if (e.kind == ChatEvent::Kind::chunk)
            text += e.text;
    return text;
}

bool has(const QList<ChatEvent> &events, ChatEvent::Kind kind)
{
    return std::any_of(events.cbegin(), events.cend(), [kind](const ChatEvent &e) { return e.kind == kind; });
}

}  // namespace

// Sign-in of every kind, the workforce, history, chat, background work, the events
// stream, notifications and the file storage of the demo console, read through the
// client's operations, which fail on any record that does not decode strictly.
TEST(FakeConsolesProtocolTest, EveryRecordOfTheDemoConsoleDecodesStrictly)
{
    DemoConsole demo(testOptions());
    APIClient client(demo.url(), QSet<QString>{FakeConsole::localHost, FakeConsole::loopbackHost});

    // --- sign-in answers of every kind
    const AccountClient::LoginResult totp = runSync(
        client.account().login(QStringLiteral("totp.ana@northwind.example"), false));
    // success alone does not mean signed in: the flag beside it names the next step.
    // value_or(false) makes an absent flag fail the check.
    EXPECT_TRUE(totp.response.success && totp.response.totp.value_or(false));
    // The second step takes a code of letters and digits here, where the emailed one is six
    // digits.
    EXPECT_FALSE(runSync(client.account().verifyTwoFactor(QStringLiteral("totp.ana@northwind.example"),
                                                          QStringLiteral("ABCDE-12345")))
                     .isEmpty());
    // The start of the address picks the kind of answer: totp. above, enroll. here and verify.
    // below, while the plain addresses used later are asked for an emailed code.
    const AccountClient::LoginResult enrol = runSync(
        client.account().login(QStringLiteral("enroll.bo@northwind.example"), false));
    EXPECT_TRUE(enrol.response.success && enrol.response.enroll.value_or(false));
    // Setting up takes two calls: this one hands out the secret and its otpauth address, and
    // verifyEnroll() confirms with a code and brings the eight recovery codes.
    const AccountClient::EnrollBeginResult begun = runSync(
        client.account().beginEnroll(QStringLiteral("enroll.bo@northwind.example")));
    EXPECT_FALSE(begun.secret.isEmpty());
    EXPECT_TRUE(begun.otpauthUri.startsWith(QStringLiteral("otpauth://totp/")));
    const AccountClient::EnrollVerifyResult enrolled = runSync(
        client.account().verifyEnroll(QStringLiteral("enroll.bo@northwind.example"), QStringLiteral("123456")));
    EXPECT_TRUE(enrolled.response.success);
    EXPECT_EQ(enrolled.response.recovery.value_or(QStringList()).size(), 8);
    const AccountClient::LoginResult verify = runSync(
        client.account().login(QStringLiteral("verify.cy@northwind.example"), false));
    EXPECT_TRUE(verify.response.success && verify.response.emailFirst.value_or(false));
    // A verified address goes on with the set-up (no session yet).
    EXPECT_FALSE(runSync(client.account().verifyEnrollEmail(QStringLiteral("verify.cy@northwind.example"),
                                                            QStringLiteral("123456")))
                     .token);
    // Read while the client still has no token, unlike the registration options below, which
    // follow setToken().
    EXPECT_FALSE(runSync(client.account().passkeyLoginOptions()).challenge.isEmpty());

    const QString email = QStringLiteral("ana.example@northwind.example");
    // From here the client acts as this customer, until the last block installs the token of
    // another one.
    client.transport().setToken(signInByEmailCode(client, email));
    EXPECT_FALSE(runSync(client.account().passkeyRegisterOptions()).challenge.isEmpty());

    // --- account and workforce
    const Session session = runSync(client.account().fetchSession());
    EXPECT_TRUE(session.authenticated);
    // The id is worked out again from the address, so the session must belong to the account that
    // signed in.
    EXPECT_EQ(session.customerId, DemoConsole::customerIdFor(email));
    EXPECT_EQ(session.displayName.value_or(QString()), QStringLiteral("Ana Example"));
    const WorkforceResponse workforce = runSync(client.account().fetchWorkforce(session.customerId));
    // Stops the test on a wrong count, because roles.at(2) and roles.at(3) are read further down
    // and at() needs an index within the list.
    ASSERT_EQ(workforce.roles.size(), 14);
    const std::optional<RolePref> pref = runSync(
        client.account().updateRolePref(workforce.roles.at(3).roleId, QStringLiteral("Books"), true, std::nullopt));
    ASSERT_TRUE(pref);
    EXPECT_EQ(pref->nickname.value_or(QString()), QStringLiteral("Books"));
    // The stored nickname comes back with the workforce.
    const WorkforceResponse again = runSync(client.account().fetchWorkforce(session.customerId));
    // contains() is checked before value(), which gives a default record for a missing key and
    // would hide that nothing was stored.
    ASSERT_TRUE(again.rolePrefs && again.rolePrefs->contains(workforce.roles.at(3).roleId));
    EXPECT_EQ(again.rolePrefs->value(workforce.roles.at(3).roleId).nickname.value_or(QString()),
              QStringLiteral("Books"));

    // --- history
    const ConversationsResponse history = runSync(client.conversations().fetchConversations(200));
    // Eight conversations come with the demo and three from testOptions().
    ASSERT_EQ(history.conversations.size(), 8 + 3);
    for (const Conversation &c : history.conversations)
        EXPECT_FALSE(runSync(client.conversations().fetchMessages(c.id)).messages.isEmpty()) << c.id.toStdString();

    // --- chat: every shape of answer, an approval, a saved turn, runs
    const Role &first = workforce.roles.first();
    // Twelve hex digits of a new UUID keep this conversation apart from the ones already listed,
    // so the messages counted after the loop come from the loop alone.
    const QString conversation = QStringLiteral("conv-mac-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    // Words in the question choose the shape of the answer. The checks after the loop look for the
    // python fence of the code sample and for the table, and the question about mail must also ask
    // for an approval.
    for (const QString &ask : {QStringLiteral("status please"), QStringLiteral("a code sample"),
                               QStringLiteral("compare in a table"), QStringLiteral("the long version"),
                               QStringLiteral("a link to the source"), QStringLiteral("send the mail")}) {
        const QList<ChatEvent> events = chatAnswer(client, first, ask, conversation);
        EXPECT_TRUE(has(events, ChatEvent::Kind::run)) << ask.toStdString();
        EXPECT_TRUE(has(events, ChatEvent::Kind::toolStep));
        EXPECT_TRUE(has(events, ChatEvent::Kind::history));
        // Emptiness is tested first because last() needs an element. The done event has to close
        // the stream, with nothing after it.
        ASSERT_TRUE(!events.isEmpty() && events.last().kind == ChatEvent::Kind::done);
        // The assertion above guarantees a match, so the iterator can be dereferenced.
        const auto done = std::find_if(events.cbegin(), events.cend(),
                                       [](const ChatEvent &e) { return e.kind == ChatEvent::Kind::done; });
        // The done event repeats the whole text. Comparing it with the joined chunks shows a piece
        // that was lost, doubled or out of place.
        EXPECT_EQ(done->finalText.value_or(QString()), joinedChunks(events));
        if (ask.contains(QStringLiteral("mail"))) {
            EXPECT_TRUE(has(events, ChatEvent::Kind::approvalRequired));
        }
    }
    const QStringList answers = [&] {
        QStringList texts;
        for (const APIMessage &m : runSync(client.conversations().fetchMessages(conversation)).messages)
            texts.append(m.content);
        return texts;
    }();
    // Six questions, each stored with its answer, make 6 * 2 = 12 messages; despite its name the
    // list holds both sides.
    EXPECT_EQ(answers.size(), 12);
    EXPECT_TRUE(answers.join(QString()).contains(QStringLiteral("```python")));
    // The start of the row that separates head and body of a Markdown table.
    EXPECT_TRUE(answers.join(QString()).contains(QStringLiteral("|---")));
    // With a limit of one the conversation used last has to be the one returned, so the list must
    // lead with recent activity.
    EXPECT_EQ(runSync(client.conversations().fetchConversations(1)).conversations.value(0).id, conversation);
    EXPECT_FALSE(
        runSync(client.conversations().approveTool(QStringLiteral("send_email"), R"({"to":"jordan@hartwell.example"})",
                                                   QStringLiteral("macos-x"), first.roleId, conversation, std::nullopt,
                                                   std::nullopt, std::nullopt))
            .isEmpty());
    // Stopping a run that is no longer there has to give a completed run, not an error.
    EXPECT_EQ(runSync(client.conversations().stopRun(conversation, QStringLiteral("run-gone"))).run.status,
              QStringLiteral("complete"));
    EXPECT_TRUE(runSync(client.conversations().fetchRunSnapshot(conversation, std::nullopt, true)).run);

    // --- background work, schedules, notifications, the events stream
    const SubagentsResponse tasks = runSync(client.background().fetchSubagents());
    // Ten tasks of the demo and nine from testOptions().
    ASSERT_EQ(tasks.subagents.size(), 10 + 9);
    for (const Subagent &t : tasks.subagents)
        EXPECT_EQ(runSync(client.background().fetchSubagentDetail(t.id)).subagent.id, t.id);
    EXPECT_TRUE(
        runSync(client.background().sendSubagentCommand(QStringLiteral("sa-1002"),
                                                        QJsonObject{{"action", "answer"}, {"answer", "Top three"}}))
            .ok.value_or(false));
    // Nothing is compared here: a refusal or a reply that does not decode throws out of runSync()
    // and fails the test.
    runSync(client.background().approveSubagent(QStringLiteral("sa-1001")));
    EXPECT_EQ(runSync(client.background().fetchScheduledJobs()).size(), 3);
    runSync(client.background().createScheduledJob(QJsonObject{{"prompt", "Check the inbox."},
                                                               {"cadence", "daily"},
                                                               {"run_hour", 8},
                                                               {"run_minute", 0},
                                                               {"role_id", first.roleId}}));
    // One more than the three before, so the new job was stored and not merely acknowledged.
    EXPECT_EQ(runSync(client.background().fetchScheduledJobs()).size(), 4);
    EXPECT_FALSE(runSync(client.events().fetchNotifications()).notifications.isEmpty());
    const WorkflowFilesResponse workflowFiles = runSync(client.background().fetchWorkflowFiles(first.roleId));
    EXPECT_FALSE(workflowFiles.files.value_or(QList<WorkflowFile>()).isEmpty());
    EXPECT_FALSE(runSync(client.background().createWorkflow(QJsonObject{{"kind", "brief"},
                                                                        {"goal", "Sum up the quarter."},
                                                                        {"role_id", first.roleId},
                                                                        {"files", QJsonArray()}}))
                     .id.value_or(QString())
                     .isEmpty());
    {
        auto activity = std::make_shared<Drained<AgentActivityPayload>>();
        AsyncStream<AgentActivityPayload> stream = client.events().activityStream();
        std::optional<AgentActivityPayload> payload;
        // Stream and result are passed as parameters and not captured. The lambda is a temporary
        // that is gone after this statement, while its coroutine goes on at co_await, where
        // captures would dangle. The two references stay valid because both variables live to the
        // end of the block.
        auto reading = [](AsyncStream<AgentActivityPayload> &s,
                          std::optional<AgentActivityPayload> &out) -> QCoro::Task<> {
            out = co_await s.next();
        }(stream, payload);
        ASSERT_TRUE(waitUntil([&] { return payload.has_value(); }, kSlow));
        // The list was read before createWorkflow() ran, so the stream reports one task more than
        // its 19, which makes 20.
        EXPECT_EQ(payload->subagents.size(), tasks.subagents.size() + 1);
        // One payload was enough, so the stream is ended here by hand.
        stream.cancel();
    }

    // --- file storage of every Tovrin
    for (const Role &role : workforce.roles) {
        const StackmereScope scope{session.customerId, session.customerId, role.roleId};
        // The try stands inside the loop, so one failing list does not keep the roles after it
        // from being read. A StackmereError passes just for the role at index 2, and there just as
        // unavailable.
        try {
            const StackmereConfig config = runSync(client.storage().fetchStorageConfig(scope));
            EXPECT_EQ(config.customerId.value_or(QString()), session.customerId);
            for (const StackmereFile &file : config.files.value_or(QList<StackmereFile>())) {
                // A missing identifier becomes an empty string of size 0, so it fails here like
                // one of the wrong length.
                EXPECT_EQ(file.fileId.value_or(QString()).size(), 64) << file.filename.toStdString();
                EXPECT_EQ(file.roleId.value_or(QString()), role.roleId);
            }
            EXPECT_GE(runSync(client.storage().fetchQuota(scope.customerId, scope.roleId)).limitBytes, 1);
        } catch (const StackmereError &error) {
            // The third Tovrin's list fails on purpose, as the server's can.
            EXPECT_EQ(role.roleId, workforce.roles.at(2).roleId);
            EXPECT_EQ(error.kind(), StackmereError::Kind::unavailable);
        }
    }
    const StackmereScope scope{session.customerId, session.customerId, first.roleId};
    const QList<StackmereFile> files = runSync(client.storage().fetchStorageConfig(scope))
                                           .files.value_or(QList<StackmereFile>());
    // A lower bound: 13 files of the demo and three from testOptions(), with room for more.
    ASSERT_GE(files.size(), 13 + 3);
    // Compares the end of the name, because a filename can start with a folder. The first match
    // wins. Without one the failure is recorded and an empty record returned, so end() is not
    // dereferenced.
    const auto named = [&](const QString &name) {
        const auto it = std::find_if(files.cbegin(), files.cend(),
                                     [&](const StackmereFile &f) { return f.filename.endsWith(name); });
        EXPECT_NE(it, files.cend()) << name.toStdString();
        return it == files.cend() ? StackmereFile() : *it;
    };
    // Sample images are images.
    for (const QString &image : {QStringLiteral("Receipt 0042.png"), QStringLiteral("Offsite view.jpg")}) {
        // downloadFile() gives the path of a local copy. QImage stays null for a file it cannot
        // decode, so sample content that merely has an image's name would fail.
        const QString local = runSync(client.storage().downloadFile(named(image), scope));
        EXPECT_FALSE(QImage(local).isNull()) << image.toStdString();
    }
    const QString pdf = runSync(client.storage().downloadPDFPreview(named(QStringLiteral("Board deck.pptx")), scope));
    EXPECT_TRUE(QFile(pdf).open(QIODevice::ReadOnly));
    const StackmereFile report = named(QStringLiteral("Q1 report.pdf"));
    const SMSharing sharing = runSync(client.storage().fetchSharing(report, scope));
    EXPECT_EQ(sharing.grants.size(), 3);
    const SMShareResult shared = runSync(
        client.storage().setSharing(report, scope, QStringLiteral("u-lena"), QStringLiteral("viewer"), 0));
    EXPECT_TRUE(shared.success && shared.grant);
    const SMExternalLink link = runSync(client.storage().createExternalLink(report, scope));
    EXPECT_TRUE(link.expiresAt && link.expiresIn);
    EXPECT_TRUE(
        runSync(client.storage().createExternalLink(named(QStringLiteral("Vendor contracts.zip")), scope)).expiresIn);
    runSync(client.storage().deleteFile(named(QStringLiteral("empty.log")), scope));

    // --- an upload: begin, part addresses, parts, sealing; then an abort
    QTemporaryDir records;
    // Declared after the temporary folder and therefore destroyed before it, so the folder exists
    // as long as the uploader does.
    StackmereUploader uploader(&client);
    // A folder of its own keeps the uploader away from records of other runs and removes what this
    // one writes.
    uploader.setApplicationSupportFolder(records.path());
    // 6,291,461 bytes against 5,242,880 for a part: the first part is full and the second has
    // 1,048,581, so the upload covers a whole and a short part.
    const QByteArray bytes = fileBytes(6 * 1024 * 1024 + 5);  // two parts of the demo's 5 MiB
    const StackmereUploader::Job job = runSync(uploader.enqueueData(bytes, QStringLiteral("numbers.bin"),
                                                                    QStringLiteral("application/octet-stream"), scope),
                                               kSlow);
    EXPECT_EQ(job.state, JobState::published);
    ASSERT_TRUE(job.published);
    EXPECT_EQ(job.published->fileId.value_or(QString()).size(), 64);
    // This compares two local paths, not contents: downloading the same file again must lead to
    // the same place. The bytes are checked next, against what the demo holds.
    EXPECT_EQ(runSync(client.storage().downloadFile(StackmereFile::fromRef(*job.published), scope)),
              runSync(client.storage().downloadFile(StackmereFile::fromRef(*job.published), scope)));
    EXPECT_EQ(demo.storage().contentOf(scope.customerId, scope.roleId, QStringLiteral("numbers.bin")), bytes);

    // Begun by hand, since the uploader would carry on to publishing. This upload has to stay open
    // so that it can be listed, asked about and aborted.
    QJsonObject beginBody{{"customer_id", scope.customerId},
                          {"role_id", scope.roleId},
                          {"filename", "later.txt"},
                          {"size", 10},
                          {"content_type", "text/plain"}};
    const auto opened = runSync(client.storage().sendStorage<StorageClient::WithStatus<SMUploadReceipt>>(
        client.storage().storageRequest(client.storage().storageURL(
                                            QStringLiteral("/api/stackmere/personal/upload/begin")),
                                        "POST", beginBody)));
    EXPECT_EQ(opened.value.uploadState(), SMUploadReceipt::State::uploading);
    // Both are optional in a receipt, but an open upload must name them because they tell how the
    // file is to be cut.
    EXPECT_TRUE(opened.value.partSize && opened.value.partCount);
    // Ten bytes fit into one part, so number 1 is the single address to ask for; numbering starts
    // at 1.
    const SMPartURLs urls = runSync(
        client.storage().fetchPartURLs(scope.customerId, scope.roleId, opened.value.uploadId, {1}));
    EXPECT_EQ(urls.urls.size(), 1);
    const StackmereConfig pending = runSync(client.storage().fetchStorageConfig(scope));
    // Exactly one: numbers.bin was published and no longer counts as pending. The check also
    // guards the first() below.
    ASSERT_EQ(pending.pendingUploads.value_or(QList<SMUploadReceipt>()).size(), 1);
    EXPECT_EQ(pending.pendingUploads->first().uploadId, opened.value.uploadId);
    const auto status = runSync(
        client.storage().fetchUploadStatus(scope.customerId, scope.roleId, opened.value.uploadId));
    EXPECT_EQ(status.value.uploadState(), SMUploadReceipt::State::uploading);
    // Aborting comes last, because the listing and the status above need the upload still open.
    const auto aborted = runSync(client.storage().abortUpload(scope.customerId, scope.roleId, opened.value.uploadId));
    EXPECT_EQ(aborted.value.uploadState(), SMUploadReceipt::State::aborted);

    // Another address is another customer, who sees none of the first one's storage.
    const QString other = QStringLiteral("bo.other@elsewhere.example");
    // The client stays the same and just the token changes, so what differs from here on is who is
    // asking.
    client.transport().setToken(signInByEmailCode(client, other));
    EXPECT_NE(runSync(client.account().fetchSession()).customerId, session.customerId);
    try {
        // The scope still names the first customer. The answer has to be a refusal and not an
        // empty list, and a call that does not throw runs into the failure below.
        runSync(client.storage().fetchStorageConfig(scope));
        ADD_FAILURE() << "another customer's files were listed";
    } catch (const StackmereError &error) {
        EXPECT_EQ(error.kind(), StackmereError::Kind::forbidden);
    }
}

// The file storage the tests put on a plain fake console: a listing, an upload that
// is verified before it is published, the quota and a link, read by the real uploader
// and the client's readers.
TEST_F(UploaderTest, TheTestsFileStorageServesRecordsTheClientReads)
{
    FakeStackmere::Options options;
    // Parts of 100 bytes cut the 250 bytes uploaded below into 100, 100 and 50.
    options.partSize = 100;
    // Each of these two polls makes the uploader pause once, which is the count expected of
    // clock.pauses.
    options.statusPollsBeforePublish = 2;
    FakeStackmere storage(fake, options);
    client.transport().setToken(QStringLiteral("tok"));
    // The content is nine bytes long with its line break, the 9 in the quota sum below.
    storage.addFile(kScope.customerId, kScope.roleId, QStringLiteral("reports/Q1.pdf"), "%PDF-1.4\n");

    const StackmereConfig config = runSync(client.storage().fetchStorageConfig(kScope));
    ASSERT_EQ(config.files.value_or(QList<StackmereFile>()).size(), 1);
    EXPECT_EQ(config.files->first().fileId.value_or(QString()).size(), 64);
    // The folder is taken from the filename: reports/Q1.pdf gives reports.
    EXPECT_EQ(config.files->first().locationLabel().value_or(QString()), QStringLiteral("reports"));

    const QByteArray bytes = fileBytes(250);
    const Job job = runSync(
        uploader.enqueueData(bytes, QStringLiteral("report.bin"), QStringLiteral("application/octet-stream"), kScope));
    EXPECT_EQ(job.state, JobState::published);
    ASSERT_TRUE(job.published);
    EXPECT_EQ(job.published->fileId.value_or(QString()).size(), 64);
    EXPECT_EQ(clock.pauses.size(), 2);  // verified twice before it was published
    EXPECT_EQ(storage.contentOf(kScope.customerId, kScope.roleId, QStringLiteral("report.bin")), bytes);
    EXPECT_EQ(storage.publishedUploads(), 1);
    // Publishing has to close the upload as well, leaving nothing open in the storage.
    EXPECT_EQ(storage.openUploads(), 0);

    const QList<StackmereFile> files = runSync(client.storage().fetchStorageConfig(kScope))
                                           .files.value_or(QList<StackmereFile>());
    ASSERT_EQ(files.size(), 2);
    // The upload stands before the file added earlier. The checks below and the link use first()
    // and rely on this order.
    EXPECT_EQ(files.first().filename, QStringLiteral("report.bin"));
    EXPECT_FALSE(files.first().locationLabel());  // uploads carry no folder
    const SMQuota quota = runSync(client.storage().fetchQuota(kScope.customerId, kScope.roleId));
    // The 250 bytes of the upload and the 9 of the first file: 259 in use.
    EXPECT_EQ(quota.usedBytes, 250 + 9);
    EXPECT_TRUE(runSync(client.storage().createExternalLink(files.first(), kScope)).expiresAt);
}

namespace {

// One signed-in client of a demo console, with the account's first Tovrin.
struct DemoAccount {
    // Signs in while being built. The order matters: the session needs the token, and the
    // workforce needs the customer id from the session. The demo has to keep running for as long
    // as the account's client is used.
    explicit DemoAccount(DemoConsole &demo, const QString &email = QStringLiteral("ola.example@northwind.example"))
        : client(demo.url(), QSet<QString>{FakeConsole::localHost, FakeConsole::loopbackHost})
    {
        client.transport().setToken(signInByEmailCode(client, email));
        session = runSync(client.account().fetchSession());
        const QList<Role> roles = runSync(client.account().fetchWorkforce(session.customerId)).roles;
        EXPECT_FALSE(roles.isEmpty());
        // A failed EXPECT does not leave the constructor, so the list is tested again before
        // first(). Without roles, role keeps its default value.
        if (!roles.isEmpty())
            role = roles.first();
    }
    APIClient client;
    Session session;
    Role role;
};

}  // namespace

// Pieces of an answer are written one after the other however close together they
// are due: the text streamed (and the one stored) reads as the answer was written.
TEST(FakeConsolesProtocolTest, ChatAnswersStreamInOrderAtAnyPace)
{
    // A table and a long answer, so that there is enough text for a wrong order to show.
    const QStringList questions{QStringLiteral("Compare the three vendors in a table"),
                                QStringLiteral("Tell me in detail how the close went, a long answer please")};
    // Each call starts its own console and signs in anew. Nothing stored in one round reaches the
    // next, and the conversation names can be used again.
    const auto answers = [&](int paceMs) {
        DemoConsole::Options options = testOptions();
        options.answerPaceMs = paceMs;
        DemoConsole demo(options);
        DemoAccount account(demo);
        QStringList texts;
        for (const QString &question : questions) {
            // The text is appended after this line, so size() is 0 for the first question and 1
            // for the second: conv-order-0 and conv-order-1.
            const QString conversation = QStringLiteral("conv-order-") + QString::number(texts.size());
            const QList<ChatEvent> events = chatAnswer(account.client, account.role, question, conversation);
            texts.append(joinedChunks(events));
            // What the console stored is what it streamed.
            const MessagesResponse stored = runSync(account.client.conversations().fetchMessages(conversation));
            // The question and its answer; the answer is the last one.
            EXPECT_EQ(stored.messages.size(), 2);
            if (!stored.messages.isEmpty()) {
                EXPECT_EQ(stored.messages.last().content, texts.last());
            }
        }
        return texts;
    };
    // Without pauses, zero timers keep their order: the reference text.
    const QStringList reference = answers(0);
    ASSERT_EQ(reference.size(), questions.size());
    // A very short answer could arrive in one piece and would then say nothing about order.
    for (const QString &text : reference)
        EXPECT_GT(text.size(), 200);
    // Pieces a millisecond apart, which coarse timers could swap.
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(answers(1), reference) << "round " << round;
}

// A reopened conversation shows the files its messages carried: the console keeps
// them with the turn it stores itself and with a turn the client saves.
TEST(FakeConsolesProtocolTest, StoredMessagesKeepTheirAttachments)
{
    DemoConsole demo(testOptions());
    DemoAccount account(demo);
    const QString customer = account.session.customerId;
    // The returned record is kept for its bucket and file identifier, which the stored attachment
    // must repeat.
    const QJsonObject chart = demo.storage().addFile(customer, account.role.roleId, QStringLiteral("uploads/chart.png"),
                                                     QByteArray(64, 'p'));
    // The name contains a comma and a space, just what separates the entries of the note below.
    // Splitting the note at commas would make three files of two.
    demo.storage().addFile(customer, account.role.roleId, QStringLiteral("uploads/notes, draft.txt"), "notes\n");

    // The turn the console stores: the attachment note names the files by key.
    const QString typed = QStringLiteral("What do these say?");
    // The note goes along with the text that is sent, while the text that was typed is passed
    // beside it. The stored message must show what was typed, with the files of the note moved
    // into its metadata.
    const QString sent = typed
                         + QStringLiteral("\n\n[The user just attached the following file(s) to Stackmere: chart.png "
                                          "(key: uploads/chart.png), notes, draft.txt (key: uploads/notes, draft.txt). "
                                          "Read them with your Stackmere tools (read_stackmere_file / "
                                          "query_stackmere_data / analyze_stackmere_file) to answer.]");
    auto out = std::make_shared<Drained<ChatEvent>>();
    auto reading = drain(account.client.chat().streamChat(sent, typed, account.role.roleId, {}, {},
                                                          QStringLiteral("macos-") + account.role.roleId
                                                              + QStringLiteral("-1A2B3C4D"),
                                                          QStringLiteral("conv-files"),
                                                          QUuid::createUuid().toString(QUuid::WithoutBraces)),
                         out);
    ASSERT_TRUE(waitUntil([&] { return out->ended; }, kSlow));
    const QList<APIMessage> stored = runSync(account.client.conversations().fetchMessages(QStringLiteral("conv-files")))
                                         .messages;
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.first().content, typed);
    // The record carries its metadata as JSON text, which is parsed in a step of its own. The
    // result is optional and is asserted before use.
    const std::optional<MessageMetadata> metadata = MessageMetadata::fromJsonString(stored.first().metadata);
    ASSERT_TRUE(metadata);
    ASSERT_EQ(metadata->attachments.size(), 2);
    EXPECT_EQ(metadata->attachments[0].name, QStringLiteral("chart.png"));
    // The content is 64 times the letter p and no picture, so this cannot come from decoding the
    // file.
    EXPECT_TRUE(metadata->attachments[0].isImage);
    ASSERT_TRUE(metadata->attachments[0].ref);
    // Refers into metadata, which is not changed again. The same reference is saved and compared
    // further down.
    const StackmereFileRef &ref = *metadata->attachments[0].ref;
    EXPECT_EQ(ref.key, QStringLiteral("uploads/chart.png"));
    EXPECT_EQ(ref.customerId, customer);
    EXPECT_EQ(ref.roleId, account.role.roleId);
    // The note names neither bucket nor identifier. Both have to come from the file storage, which
    // shows that the key was matched to the stored file.
    EXPECT_EQ(ref.bucket, chart.value("bucket").toString());
    EXPECT_EQ(ref.fileId, chart.value("file_id").toString());
    EXPECT_EQ(metadata->attachments[1].name, QStringLiteral("notes, draft.txt"));
    EXPECT_FALSE(metadata->attachments[1].isImage);
    // The files belong to the question; the answer must not carry them too.
    EXPECT_FALSE(stored.last().metadata);

    // A turn the client saves itself keeps the metadata it sent.
    ChatMessage user;
    user.author = ChatMessage::Author::user;
    user.text = QStringLiteral("And this one?");
    user.ts = QDateTime::currentDateTimeUtc();
    MessageAttachment attachment;
    attachment.id = QUuid::createUuid();
    attachment.name = QStringLiteral("chart.png");
    attachment.isImage = true;
    // Reuses the reference that the console gave out, so the saved turn points at a file that
    // exists.
    attachment.ref = ref;
    user.attachments = {attachment};
    ChatMessage answer;
    answer.author = ChatMessage::Author::assistant;
    answer.text = QStringLiteral("A rising line.");
    // One second after the question, so the two have distinct times with the question first, the
    // order in which they are read back.
    answer.ts = user.ts.addSecs(1);
    runSync(account.client.conversations().saveMessages(QStringLiteral("conv-files"), {user, answer}));
    const QList<APIMessage> again = runSync(account.client.conversations().fetchMessages(QStringLiteral("conv-files")))
                                        .messages;
    // Two messages stored by the console and two saved by the client. The new ones follow at index
    // 2 for the question and 3 for the answer.
    ASSERT_EQ(again.size(), 4);
    const std::optional<MessageMetadata> saved = MessageMetadata::fromJsonString(again[2].metadata);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->attachments.size(), 1);
    // Compares the reference as a whole, after its way through the client's encoding, the console
    // and back.
    EXPECT_EQ(saved->attachments[0].ref, ref);
    EXPECT_FALSE(again[3].metadata);
}
