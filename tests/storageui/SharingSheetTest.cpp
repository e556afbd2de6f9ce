// The sharing sheet: who has access, who can be added, changes sent with the
// revision they replace, the conflict banner, and failures.

#include "support/StorageUiTestSupport.h"

#include "ui/ElidedLabel.h"
#include "files/StackmereEmptyState.h"
#include "files/StackmereFailureAlert.h"
#include "storageui/StackmereSharingSheet.h"

#include <QComboBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

using namespace storageui_test;
using Model = StackmereSharingSheetModel;
using Kind = StackmereError::Kind;

namespace {

// One path serves both reading the list with GET and changing a grant with POST, so the tests tell
// requests apart by method.
const QByteArray kSharing = "/api/stackmere/personal/sharing";

// An empty e-mail leaves the key out instead of sending "", so the reply looks like one for a
// teammate without an address.
QJsonObject teammate(const QString &id, const QString &name, const QString &email = {})
{
    QJsonObject o{{"user_id", id}, {"name", name}};
    if (!email.isEmpty())
        o.insert("email", email);
    return o;
}

// The revision is what a later change must send back as expected_revision. Leaving out available
// is not the same as false: grants without the key count as usable in these tests, while false
// marks a teammate who can no longer be reached.
QJsonObject grant(const QString &id, const QString &name, const QString &permission, qint64 revision,
                  std::optional<bool> available = std::nullopt, const QString &email = {})
{
    QJsonObject o{{"user_id", id}, {"permission", permission}, {"revision", revision}};
    if (!name.isEmpty())
        o.insert("name", name);
    if (!email.isEmpty())
        o.insert("email", email);
    if (available)
        o.insert("available", *available);
    return o;
}

QByteArray sharing(const QJsonArray &teammates, const QJsonArray &grants)
{
    return compact({{"file_id", "fid-report.pdf"}, {"teammates", teammates}, {"grants", grants}});
}

// With false this is still a 200 answer: the request went through but the change was not applied.
// The model has to read the body, not just the status.
QByteArray shareResult(bool success)
{
    return compact({{"success", success}});
}

// Each test scripts its answers on fake first and then calls open(), because opening the sheet
// starts the first load without a further call. From there it drives either the widgets or the
// model behind them, and waits for loaded or idle before checking. The changes counter shows how
// often the sheet told its owner to refresh.
class SharingSheetTest : public ConsoleTest {
protected:
    void open()
    {
        // The callback captures the fixture and not the sheet, so it stays valid when a change
        // finishes after the sheet is gone. A second open() replaces the earlier sheet.
        sheet = std::make_unique<StackmereSharingSheet>(
            storedFile(), scope, [this] { ++changes; }, client.get());
        sheet->show();
    }
    Model &model() { return sheet->model(); }
    // Not loading isn't enough by itself, since that also holds before a load has started; there
    // must be a result or an error. After the first load this is already true, so tests run later
    // loads through runSync instead.
    bool loaded() { return !model().loading() && (model().sharing() || model().loadError()); }
    void waitLoaded()
    {
        ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    }
    void waitIdle()
    {
        // A change can be followed by a reload, as after a conflict, so both the change and the
        // load must be over before the rows and requests are checked.
        ASSERT_TRUE(waitUntil([&] { return !model().busyUserId() && !model().loading(); }));
    }
    // The tests read this list by position, so it has to be in the order the requests were sent.
    QList<FakeRequest> posts() const { return fake.requestsTo("POST", kSharing); }
    QWidget *grantRow(const QString &name)
    {
        // Rows are found by the name they display, not by user ID. Those hidden within the sheet
        // are passed over, so a row no longer in use can't be taken for the current one.
        for (QWidget *row : sheet->findChildren<QWidget *>(QStringLiteral("sharingGrantRow")))
            if (row->isVisibleTo(sheet.get()) && rowName(row) == name)
                return row;
        return nullptr;
    }
    static QString rowName(QWidget *row);

    std::unique_ptr<StackmereSharingSheet> sheet;
    int changes = 0;
};

}  // namespace

QString SharingSheetTest::rowName(QWidget *row)
{
    auto *label = row->findChild<ElidedLabel *>(QStringLiteral("grantName"));
    // text() is the full name even when the label draws it shortened. A row without the label
    // gives an empty string, which matches none of the names looked for.
    return label ? label->text() : QString();
}

TEST(SharingModelTest, LabelsAndErrorActions)
{
    EXPECT_EQ(Model::permissionLabel(QStringLiteral("viewer")), QStringLiteral("View"));
    EXPECT_EQ(Model::permissionLabel(QStringLiteral("editor")), QStringLiteral("Edit"));
    EXPECT_EQ(Model::permissionLabel(QStringLiteral("revoked")), QStringLiteral("Revoked"));
    // A permission without a label of its own is shown with each word capitalised and the rest in
    // lower case, and a hyphen starts a new word.
    EXPECT_EQ(Model::permissionLabel(QStringLiteral("CO-OWNER full")), QStringLiteral("Co-Owner Full"));
    SMGrant g;
    g.userId = QStringLiteral("u1");
    // The order is name, then e-mail, then the generic word. A name that is set but empty counts
    // as missing, so the e-mail is used further down.
    EXPECT_EQ(Model::grantLabel(g), QStringLiteral("Teammate"));
    g.email = QStringLiteral("ana@example.com");
    EXPECT_EQ(Model::grantLabel(g), QStringLiteral("ana@example.com"));
    g.name = QString();
    EXPECT_EQ(Model::grantLabel(g), QStringLiteral("ana@example.com"));
    g.name = QStringLiteral("Ana");
    EXPECT_EQ(Model::grantLabel(g), QStringLiteral("Ana"));

    EXPECT_EQ(Model::errorActions(StackmereError::unauthorized()), Model::ErrorAction::signIn);
    // Everything in this group gets a retry button, even conflict and gone. A new error kind needs
    // a place in one of the three groups.
    for (const StackmereError &e :
         {StackmereError::forbidden(), StackmereError::notFound(), StackmereError::conflict(), StackmereError::gone(),
          StackmereError::unavailable(), StackmereError::decoding(QStringLiteral("x")),
          StackmereError::transport(QStringLiteral("x")), StackmereError::rateLimited(),
          StackmereError::uploadInterrupted()})
        EXPECT_EQ(Model::errorActions(e), Model::ErrorAction::tryAgain) << int(e.kind());
    // For these no button is offered at all, which the sheet shows by leaving it out rather than
    // disabling it.
    for (const StackmereError &e :
         {StackmereError::tooLarge(), StackmereError::quotaExceeded(1, 1, 1), StackmereError::invalid(),
          StackmereError::uploadRejected(), StackmereError::roleRequired(), StackmereError::uploadCancelled(),
          StackmereError::cancelled()})
        EXPECT_EQ(Model::errorActions(e), Model::ErrorAction::none) << int(e.kind());
}

TEST_F(SharingSheetTest, WhoHasAccessAndWhoCanBeAdded)
{
    // The answers are used in order, the first by open() and one by each load() after it: nobody
    // to share with, then everyone already sharing, then one grant revoked and one unavailable.
    fake.on("GET", kSharing)
        .json(200, sharing({}, {}))
        .json(200, sharing({teammate("u1", "Ana"), teammate("u2", "Ben")},
                           {grant("u1", "Ana", "viewer", 3), grant("u2", "Ben", "editor", 4)}))
        .json(200, sharing({teammate("u1", "Ana"), teammate("u2", "Ben"), teammate("u3", "Cy")},
                           {grant("u1", "Ana", "revoked", 5), grant("u2", "", "editor", 4, false, "ben@x.io")}));
    open();
    waitLoaded();
    EXPECT_TRUE(findVisible(sheet.get(), QStringLiteral("sharingOnlyYou")));
    // The same label has two texts: this one when there are no teammates at all, and another below
    // when there are some but each already has a grant.
    EXPECT_EQ(findVisible<QLabel>(sheet.get(), QStringLiteral("sharingNoEligible"))->text(),
              QStringLiteral("No eligible teammates yet. Teammates need access to this Tovrin before a file can be "
                             "shared with them."));

    runSync(model().load());
    EXPECT_FALSE(findVisible(sheet.get(), QStringLiteral("sharingOnlyYou")));
    EXPECT_EQ(findVisible<QLabel>(sheet.get(), QStringLiteral("sharingNoEligible"))->text(),
              QStringLiteral("Everyone eligible already has access."));
    EXPECT_EQ(grantRow(QStringLiteral("Ana"))->findChild<QToolButton *>(QStringLiteral("grantMenuButton"))->text(),
              QStringLiteral("View"));
    EXPECT_EQ(grantRow(QStringLiteral("Ben"))->findChild<QToolButton *>(QStringLiteral("grantMenuButton"))->text(),
              QStringLiteral("Edit"));

    // A revoked grant and one that can no longer be used make their teammates eligible again.
    runSync(model().load());
    QStringList offered;
    for (const SMTeammate &t : model().eligibleTeammates())
        offered.append(t.userId);
    // u1 is back through revocation, u2 through its unavailable grant, and u3 never had one. The
    // order is that of the teammates in the reply.
    EXPECT_EQ(offered, (QStringList{"u1", "u2", "u3"}));
    EXPECT_TRUE(grantRow(QStringLiteral("Ana"))->findChild<QWidget *>(QStringLiteral("grantRevokedBadge")));
    // This grant has no name but does have an e-mail. The row still shows the fixed text, although
    // grantLabel would give the address.
    QWidget *gone = grantRow(QStringLiteral("Unavailable teammate"));
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->findChild<QPushButton *>(QStringLiteral("grantRevokeButton")));
    // No e-mail line for a teammate that is gone.
    EXPECT_FALSE(gone->findChild<QWidget *>(QStringLiteral("grantEmail")));
    auto *picker = findVisible<QComboBox>(sheet.get(), QStringLiteral("sharingTeammatePicker"));
    ASSERT_TRUE(picker);
    // Three eligible teammates plus the "Choose…" entry, which stays selected until someone is
    // picked.
    EXPECT_EQ(picker->count(), 4);
    EXPECT_EQ(picker->currentText(), QStringLiteral("Choose\u2026"));
}

TEST_F(SharingSheetTest, SharingSendsTheRevisionItReplacesAndResetsThePicker)
{
    // Ana's grant is revoked yet keeps its revision 9. Sharing with her again replaces that grant,
    // so 9 must be sent and not the 0 of a first share.
    fake.on("GET", kSharing)
        .json(200, sharing({teammate("u1", "Ana"), teammate("u2", "Ben")}, {grant("u1", "Ana", "revoked", 9)}));
    fake.on("POST", kSharing).json(200, shareResult(true));
    open();
    waitLoaded();
    auto *share = findVisible<QPushButton>(sheet.get(), QStringLiteral("sharingShareButton"));
    EXPECT_FALSE(share->isEnabled());

    auto *picker = findVisible<QComboBox>(sheet.get(), QStringLiteral("sharingTeammatePicker"));
    const int ana = picker->findData(QStringLiteral("u1"));
    picker->setCurrentIndex(ana);
    // Setting the index from code doesn't emit activated, which Qt sends only for a choice by the
    // user, so the test emits it itself.
    emit picker->activated(ana);
    findVisible<QPushButton>(sheet.get(), QStringLiteral("sharingEditButton"))->click();
    ASSERT_TRUE(share->isEnabled());
    share->click();
    waitIdle();
    ASSERT_EQ(posts().size(), 1);
    EXPECT_EQ(posts().at(0).json().value("recipient_user_id").toString(), QStringLiteral("u1"));
    EXPECT_EQ(posts().at(0).json().value("permission").toString(), QStringLiteral("editor"));
    EXPECT_EQ(posts().at(0).json().value("expected_revision").toInteger(), 9);
    EXPECT_EQ(changes, 1);
    // Both the model and the picker must go back to no choice, or the next click on Share could
    // repeat the change just made.
    EXPECT_TRUE(model().recipientId().isEmpty());
    EXPECT_EQ(picker->currentText(), QStringLiteral("Choose\u2026"));

    // A first share sends 0.
    model().setRecipientId(QStringLiteral("u2"));
    runSync(model().updateGrant(QStringLiteral("u2"), Model::viewer));
    // toInteger also gives 0 for a missing key, so the next check is needed to prove that the 0
    // was really sent.
    EXPECT_EQ(posts().at(1).json().value("expected_revision").toInteger(), 0);
    EXPECT_TRUE(posts().at(1).json().contains("expected_revision"));
}

TEST_F(SharingSheetTest, AReloadThatDropsTheChosenTeammateResetsThePicker)
{
    // Ana stays in the list of teammates; it is her new viewer grant in the second answer that
    // makes her ineligible. A choice kept past that point would offer to share with someone who
    // already has access.
    fake.on("GET", kSharing)
        .json(200, sharing({teammate("u1", "Ana")}, {}))
        .json(200, sharing({teammate("u1", "Ana")}, {grant("u1", "Ana", "viewer", 1)}));
    open();
    waitLoaded();
    model().setRecipientId(QStringLiteral("u1"));
    runSync(model().load());
    EXPECT_TRUE(model().recipientId().isEmpty());
}

TEST_F(SharingSheetTest, OneChangeAtATime)
{
    fake.on("GET", kSharing)
        .json(200, sharing({teammate("u1", "Ana"), teammate("u2", "Ben")},
                           {grant("u1", "Ana", "viewer", 2), grant("u9", "", "viewer", 1, false)}));
    // The answer is held back until releaseHeld, which keeps the model busy with u1 for the whole
    // middle part of the test.
    fake.on("POST", kSharing).reply(FakeAnswer::json(200, shareResult(true)).held());
    open();
    waitLoaded();
    model().startUpdate(QStringLiteral("u1"), Model::editor);
    // The first request is the load and the second the change, so from here on the POST is known
    // to be under way.
    ASSERT_TRUE(fake.waitForRequests(2));
    EXPECT_EQ(model().busyUserId(), QStringLiteral("u1"));
    EXPECT_TRUE(grantRow(QStringLiteral("Ana"))->findChild<QWidget *>(QStringLiteral("grantSpinner")));
    // Another teammate can still be chosen while u1 is busy; only sending is blocked, and for
    // everyone, not just for u1.
    model().setRecipientId(QStringLiteral("u2"));
    EXPECT_FALSE(findVisible<QPushButton>(sheet.get(), QStringLiteral("sharingShareButton"))->isEnabled());

    // The unavailable grant's "Revoke" still opens the confirmation, but a revocation
    // confirmed meanwhile is dropped.
    auto *revoke = grantRow(QStringLiteral("Unavailable teammate"))
                       ->findChild<QPushButton *>(QStringLiteral("grantRevokeButton"));
    ASSERT_TRUE(revoke->isEnabled());
    revoke->click();
    auto *confirm = qobject_cast<QMessageBox *>(sheet->revokeConfirmation());
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->text(), QStringLiteral("Revoke access?"));
    // The sentence uses grantLabel, which gives "Teammate" for a grant with neither name nor
    // e-mail, and not the "Unavailable teammate" shown on the row.
    EXPECT_EQ(confirm->informativeText(),
              QStringLiteral("Teammate will no longer see this file. External links already "
                             "created and copies already downloaded aren't recalled."));
    for (QAbstractButton *b : confirm->buttons())
        if (b->text() == QStringLiteral("Revoke"))
            b->click();
    // Lets a request that was wrongly started get under way before the posts are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(posts().size(), 1);
    // The pending confirmation is cleared even though nothing was sent, so the revocation can't be
    // carried out later by itself.
    EXPECT_FALSE(model().confirmRevoke());

    fake.releaseHeld();
    waitIdle();
    // Counted again once the first change is answered: the revocation was dropped, not queued
    // behind it.
    EXPECT_EQ(posts().size(), 1);
}

TEST_F(SharingSheetTest, AConflictShowsTheBannerReloadsAndTellsNobody)
{
    fake.on("GET", kSharing).json(200, sharing({teammate("u1", "Ana")}, {grant("u1", "Ana", "viewer", 2)}));
    // One answer for each way a change can end: refused for its revision, accepted but not
    // applied, and applied.
    fake.on("POST", kSharing)
        .json(409, R"({"error":"revision mismatch"})")
        .json(200, shareResult(false))
        .json(200, shareResult(true));
    open();
    waitLoaded();
    const int loadsBefore = fake.requestsTo("GET", kSharing).size();

    runSync(model().updateGrant(QStringLiteral("u1"), Model::editor));
    EXPECT_TRUE(model().conflictBanner());
    EXPECT_TRUE(findVisible(sheet.get(), QStringLiteral("sharingConflictBanner")));
    // Exactly one reload follows, which fetches the current revision so that the next attempt can
    // succeed.
    EXPECT_EQ(fake.requestsTo("GET", kSharing).size(), loadsBefore + 1);
    // A conflict has its banner, so it must not raise the failure alert as well.
    EXPECT_FALSE(model().failure());
    EXPECT_EQ(changes, 0);

    // Not applied: the same banner, and the list is told to refresh.
    runSync(model().updateGrant(QStringLiteral("u1"), Model::editor));
    EXPECT_TRUE(model().conflictBanner());
    // Unlike the 409 before it, this outcome does call the owner, so the count goes from 0 to 1.
    EXPECT_EQ(changes, 1);

    // Choosing the permission a grant already has sends it all the same, and an
    // answered change takes the banner away.
    auto *menu = grantRow(QStringLiteral("Ana"))->findChild<QToolButton *>(QStringLiteral("grantMenuButton"))->menu();
    for (QAction *action : menu->actions())
        if (action->text() == QStringLiteral("View"))
            action->trigger();
    // Triggering the action only starts the change, unlike runSync above, so its end has to be
    // waited for.
    waitIdle();
    EXPECT_EQ(posts().size(), 3);
    EXPECT_EQ(posts().at(2).json().value("permission").toString(), QStringLiteral("viewer"));
    EXPECT_FALSE(model().conflictBanner());
}

TEST_F(SharingSheetTest, AFailedChangeIsTitledByItsTeammateAndRetried)
{
    // Ana appears only among the teammates and Ben only among the grants, so the title has to
    // search both lists. u7 is in neither and falls back to "teammate".
    fake.on("GET", kSharing).json(200, sharing({teammate("u1", "Ana")}, {grant("u2", "Ben", "viewer", 2)}));
    // This one answer serves every change made in the loop below.
    fake.on("POST", kSharing).json(503, "{}");
    open();
    waitLoaded();
    const struct {
        QString userId;
        QString permission;
        QString title;
    } cases[] = {
        {QStringLiteral("u1"), Model::viewer, QStringLiteral("Couldn't share with Ana")},
        {QStringLiteral("u2"), Model::revoked, QStringLiteral("Couldn't revoke access for Ben")},
        {QStringLiteral("u7"), Model::editor, QStringLiteral("Couldn't share with teammate")},
        {QStringLiteral("u7"), Model::revoked, QStringLiteral("Couldn't revoke access for teammate")},
    };
    for (const auto &c : cases) {
        runSync(model().updateGrant(c.userId, c.permission));
        ASSERT_TRUE(model().failure());
        // The permission picks the wording: revoked gives "Couldn't revoke access for", anything
        // else "Couldn't share with".
        EXPECT_EQ(model().failure()->title, c.title);
        EXPECT_EQ(model().failure()->error.kind(), Kind::unavailable);
        EXPECT_EQ(changes, 0);
    }
    // The alert offers "Try Again", which sends the same change again.
    const int sent = posts().size();
    // The alert belongs to the last case, revoking u7, so that is the change the retry has to
    // repeat.
    QMessageBox *box = findVisible<QMessageBox>(sheet.get(), QStringLiteral("alert"));
    ASSERT_TRUE(box);
    for (QAbstractButton *b : box->buttons())
        if (b->text() == QStringLiteral("Try Again"))
            b->click();
    // Waiting for the busy state to end as well lets the retry be answered before the test takes
    // the sheet down.
    ASSERT_TRUE(waitUntil([&] { return posts().size() == sent + 1 && !model().busyUserId(); }));
    EXPECT_EQ(posts().last().json().value("recipient_user_id").toString(), QStringLiteral("u7"));
    EXPECT_EQ(posts().last().json().value("permission").toString(), QStringLiteral("revoked"));
}

TEST_F(SharingSheetTest, AFailedReloadKeepsTheGrantsAndShowsTheErrorAbove)
{
    // The first answer fills the list and the second fails, which leaves the model with a result
    // and an error at once.
    fake.on("GET", kSharing)
        .json(200, sharing({teammate("u1", "Ana")}, {grant("u1", "Ana", "viewer", 2)}))
        .json(503, "{}");
    open();
    waitLoaded();
    runSync(model().load());
    ASSERT_TRUE(model().loadError());
    EXPECT_TRUE(grantRow(QStringLiteral("Ana")));
    // The error sits above the grants under a name of its own; sharingLoadError, which takes the
    // place of the form, is for when there is nothing to keep.
    EXPECT_TRUE(findVisible(sheet.get(), QStringLiteral("sharingRefreshError")));
    auto *action = findVisible<QPushButton>(sheet.get(), QStringLiteral("sharingErrorAction"));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text(), QStringLiteral("Try Again"));
}

TEST_F(SharingSheetTest, AFirstLoadThatFailsReplacesTheForm)
{
    // An empty action means that no button exists. The three statuses cover the three results of
    // errorActions: 401 asks to sign in, 404 offers a retry and 413 offers nothing.
    const struct {
        int status;
        QString action;
    } cases[] = {{401, QStringLiteral("Sign In")}, {404, QStringLiteral("Try Again")}, {413, QString()}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        fake.on("GET", kSharing).json(c.status, "{}");
        // Each round opens a new sheet, because only a sheet without an earlier result replaces
        // its form with the error.
        open();
        waitLoaded();
        auto *error = findVisible<StackmereEmptyState>(sheet.get(), QStringLiteral("sharingLoadError"));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->title(), QStringLiteral("Couldn't load sharing"));
        auto *action = findVisible<QPushButton>(sheet.get(), QStringLiteral("sharingErrorAction"));
        EXPECT_EQ(action ? action->text() : QString(), c.action);
    }

    // A file that is not one's own private file: refused before any request.
    fake.clearLog();
    StackmereFile legacy = storedFile();
    // Without a file ID the file can't be shared, whatever its other fields say.
    legacy.fileId.reset();
    // Built by hand because open() always uses the ordinary stored file.
    sheet = std::make_unique<StackmereSharingSheet>(
        legacy, scope, [] {}, client.get());
    sheet->show();
    waitLoaded();
    EXPECT_EQ(model().loadError()->errorDescription(),
              QStringLiteral("Only your own private files can be shared with teammates."));
    EXPECT_FALSE(findVisible(sheet.get(), QStringLiteral("sharingErrorAction")));
    // The log was cleared just before this sheet was made, so an empty log shows that the refusal
    // came without asking the server.
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(SharingSheetTest, AChangeGoesOnAfterTheSheetCloses)
{
    fake.on("GET", kSharing).json(200, sharing({teammate("u1", "Ana")}, {}));
    // Held so that the change is surely still unanswered when the sheet is destroyed.
    fake.on("POST", kSharing).reply(FakeAnswer::json(200, shareResult(true)).held());
    open();
    waitLoaded();
    model().startUpdate(QStringLiteral("u1"), Model::viewer);
    ASSERT_TRUE(fake.waitForRequests(2));
    // The model can't be reached after this, so the test can follow the change only through the
    // fixture's own counter. The request and the callback must both outlive the sheet, or the
    // owner's list would keep showing the old sharing state.
    sheet.reset();
    fake.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
}
