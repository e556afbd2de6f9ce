// The attach-from-storage picker: which files it offers in which sections, what the
// search keeps, which content shows for the store's state, what Attach hands over,
// and the sheet's keys and buttons.

#include "support/StorageViewFixture.h"

#include "files/StackmereEmptyState.h"
#include "files/StackmereFileHelpers.h"
#include "files/StackmerePicker.h"

#include "ui/PaintedRowList.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace storageui_test;
using Model = StackmerePickerModel;
using Content = StackmerePickerModel::Content;
using Kind = StackmereError::Kind;

namespace {

// A stored file without an exact reference (no storage key).
StackmereFile unreferenced(const QString &name)
{
    // Starts from the fixture's stock file and takes away just the key, so a difference in how the
    // picker treats it comes from the missing reference alone.
    StackmereFile f = storedFile(name);
    f.s3Key.reset();
    return f;
}

// A click on a row of the sheet's list, where the user would click it.
void clickRow(StackmerePicker &picker, int row)
{
    // The rectangle is asked for at the moment of the click and is in the list's own coordinates,
    // which is what the mouse event needs as it goes straight to the list widget.
    PaintedRowList *list = picker.list();
    QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect(row).center());
}

// A row as a screen reader finds it.
QAccessible::State rowState(StackmerePicker &picker, int row)
{
    // A missing list or row gives a default state with every flag false. A flag expected to be
    // true therefore also proves that the row was found.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(picker.list());
    QAccessibleInterface *item = list ? list->child(row) : nullptr;
    return item ? item->state() : QAccessible::State();
}

// Keeps the order of the input, so comparing with a string list checks the order as well as the
// members.
QStringList names(const QList<StackmereFile> &files)
{
    QStringList out;
    for (const StackmereFile &f : files)
        out.append(f.filename);
    return out;
}

// Tests reach a store state in two ways: setState writes it directly, for a model or a sheet that
// is not shown, while tests that show a sheet script the fake server and let the sheet load. The
// scope written by setState matches pickers made with no first argument and role-1.
class PickerTest : public StorageViewFixture {
protected:
    // Puts a state for role-1's scope straight into the store.
    void setState(QList<StackmereFile> files, std::optional<StackmereError> error = std::nullopt, bool loaded = true,
                  bool loading = false)
    {
        // Builds the whole state anew, so nothing from an earlier call in the same test survives
        // in this scope: no files, no error, no load time.
        StackmereStore::ScopeState state;
        state.files = std::move(files);
        state.error = std::move(error);
        state.isLoading = loading;
        // The load time is what tells "loaded and empty" from "never loaded". Without it an empty
        // file list leads to the loading or load error content instead of the list or the empty
        // notice.
        if (loaded)
            state.loadedAt = QDateTime::currentDateTimeUtc();
        // Works on a copy of the map and puts it back whole, so that other scopes keep their
        // states and the store takes the change in one step.
        StackmereStore::States states = store.states();
        states.insert(StackmereStore::scopeKey(scopeOf()), state);
        store.setStates(states);
    }
    std::unique_ptr<Model> makeModel(std::optional<QString> roleId = QStringLiteral("role-1"))
    {
        // The callback captures the fixture, so the model has to be gone before the fixture is.
        // Tests keep it in a local variable for that reason.
        return std::make_unique<Model>(
            std::nullopt, std::move(roleId), [this](QList<StackmereFile> files) { staged.append(files); }, store);
    }
    // One entry for each hand-over, holding the files of that call. The outer size thus counts the
    // calls and the inner lists show what was passed.
    QList<QList<StackmereFile>> staged;
};

}  // namespace

TEST_F(PickerTest, WithoutATovrinOrBeforeTheStoreIsBoundItShowsSelectATovrinAndAsksForNothing)
{
    struct Case {
        const char *name;
        std::optional<QString> roleId;
        bool bound;
    };
    // An absent Tovrin and an empty one have to count as the same thing, and a valid Tovrin is
    // still not enough while the store has no account and customer.
    const Case cases[] = {
        {"no Tovrin", std::nullopt, true},
        {"empty Tovrin", QString(), true},
        {"store not bound", QStringLiteral("role-1"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A store of its own for each case, since the third one depends on the store never having
        // been bound.
        StackmereStore fresh(&uploader, &client);
        if (c.bound)
            fresh.bind(QStringLiteral("acct-1"), QStringLiteral("cust-1"));
        int calls = 0;
        StackmerePicker picker(
            std::nullopt, c.roleId, [&](QList<StackmereFile>) { ++calls; }, fresh);
        picker.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(picker.model().content(), Content::selectTovrin);
        EXPECT_TRUE(findVisible<StackmereEmptyState>(&picker, QStringLiteral("pickerSelectTovrin")));
        // Showing the sheet is one way to start a load; load and retry are called directly as
        // well, because each of them has to do nothing by itself when there is no scope to ask
        // for.
        runSync(picker.model().load());
        picker.model().retry();
        QCoreApplication::processEvents();
        EXPECT_EQ(requestCount("GET", kConfig), 0);
        EXPECT_EQ(calls, 0);
    }
}

TEST_F(PickerTest, SectionsByExactVisibilityTextInTheStoresOrder)
{
    // The input mixes the sections on purpose: b.txt and e.txt are both private but stand apart,
    // so the result shows both the grouping and the order kept inside a group.
    const QList<StackmereFile> files{
        storedFile(QStringLiteral("a.txt"), QStringLiteral("shared")),
        storedFile(QStringLiteral("b.txt"), QStringLiteral("private")),
        storedFile(QStringLiteral("c.txt"), QStringLiteral("Private")),
        storedFile(QStringLiteral("d.txt"), QStringLiteral("unknown")),
        storedFile(QStringLiteral("e.txt"), QStringLiteral("private")),
        [] {
            StackmereFile f = storedFile(QStringLiteral("f.txt"));
            // No visibility at all is treated like a text that is not recognised: the file lands
            // in Other and is not lost. "Private" with a capital goes there too, as the comparison
            // respects case.
            f.visibilityRaw.reset();
            return f;
        }(),
    };
    const QList<Model::Section> sections = Model::sectionsOf(files);
    ASSERT_EQ(sections.size(), 3);  // no legacy file: that section is dropped
    EXPECT_EQ(sections[0].title, "My files");
    EXPECT_EQ(names(sections[0].files), QStringList({"b.txt", "e.txt"}));
    EXPECT_EQ(sections[1].title, "Shared with me");
    EXPECT_EQ(names(sections[1].files), QStringList({"a.txt"}));
    EXPECT_EQ(sections[2].title, "Other");
    EXPECT_EQ(names(sections[2].files), QStringList({"c.txt", "d.txt", "f.txt"}));

    // With a single legacy file the other sections are empty and dropped, so the legacy one comes
    // first and alone.
    const QList<Model::Section> legacy = Model::sectionsOf(
        {storedFile(QStringLiteral("old.txt"), QStringLiteral("legacy"))});
    ASSERT_EQ(legacy.size(), 1);
    EXPECT_EQ(legacy[0].title, "Legacy shared");
}

TEST_F(PickerTest, SearchMatchesTheLastPathComponentCaseInsensitivelyAndUntrimmed)
{
    bind();
    setState({storedFile(QStringLiteral("reports/Q1 Summary.pdf")), storedFile(QStringLiteral("reports/notes.txt")),
              storedFile(QStringLiteral("photo.JPG")), storedFile(QStringLiteral("my summary.md"))});
    const auto model = makeModel();
    struct Case {
        QString search;
        QStringList kept;
    };
    // A lone space keeps the two names that contain one, "Q1 Summary.pdf" and "my summary.md".
    // "summary " keeps none, because in both names a dot follows the word; trimming the search
    // would make it match.
    const Case cases[] = {
        {QString(), {"reports/Q1 Summary.pdf", "reports/notes.txt", "photo.JPG", "my summary.md"}},
        {QStringLiteral("summary"), {"reports/Q1 Summary.pdf", "my summary.md"}},
        {QStringLiteral("jpg"), {"photo.JPG"}},
        {QStringLiteral(" "), {"reports/Q1 Summary.pdf", "my summary.md"}},
        {QStringLiteral("reports"), {}},  // a folder name alone matches nothing
        {QStringLiteral("summary "), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.search.toStdString());
        model->setSearch(c.search);
        EXPECT_EQ(names(model->filteredFiles()), c.kept);
        // A search that keeps nothing still counts as a list. The content depends on the store's
        // files and not on the filtered ones.
        EXPECT_EQ(model->content(), Content::list);
    }
}

TEST_F(PickerTest, ContentFollowsTheStoresStateWithTheBannerOnlyOverAList)
{
    bind();
    const StackmereError failure = StackmereError::unavailable(QStringLiteral("Storage is down"));
    struct Case {
        const char *name;
        QList<StackmereFile> files;
        std::optional<StackmereError> error;
        bool loaded;
        bool loading;
        QString search;
        Content content;
        bool banner;
    };
    const QList<StackmereFile> one{storedFile()};
    // The order of precedence shows in the pairs. While nothing was ever loaded, loading wins over
    // an error; files or an earlier load turn the error into a banner over the list; the notice
    // for no files needs a load without error and ignores the search text.
    const Case cases[] = {
        {"loading, never loaded", {}, std::nullopt, false, true, {}, Content::loading, false},
        {"loading again after a load", one, std::nullopt, true, true, {}, Content::list, false},
        {"error, never loaded, no files", {}, failure, false, false, {}, Content::loadError, false},
        {"error while loading, never loaded", {}, failure, false, true, {}, Content::loading, false},
        {"error with files", one, failure, true, false, {}, Content::list, true},
        {"error with files, never loaded", one, failure, false, false, {}, Content::list, true},
        {"error, loaded, no files", {}, failure, true, false, {}, Content::list, true},
        {"loaded, no files, a search typed", {}, std::nullopt, true, false, QStringLiteral("x"), Content::noFiles, false},
        {"loaded, the search hides every file", one, std::nullopt, true, false, QStringLiteral("zzz"), Content::list,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setState(c.files, c.error, c.loaded, c.loading);
        // The state is in the store before the sheet is built, so the sheet has to pick it up in
        // its constructor and not just from later changes.
        StackmerePicker picker(std::nullopt, QStringLiteral("role-1"), {}, store);
        // Not shown: the sheet's own load would change the state under test.
        picker.model().setSearch(c.search);
        EXPECT_EQ(picker.model().content(), c.content);
        EXPECT_EQ(picker.model().bannerError().has_value(), c.banner);
        // The sheet itself stays hidden, so isVisible would be false for every child. isVisibleTo
        // asks whether the banner would show if the sheet did.
        EXPECT_EQ(picker.findChild<QWidget *>(QStringLiteral("pickerBanner"))->isVisibleTo(&picker), c.banner);
        if (c.banner) {
            EXPECT_EQ(picker.findChild<QLabel *>(QStringLiteral("pickerBannerText"))->text(), "Storage is down");
        }
        // Applies to the "zzz" case. The count of 0 means that the section header goes too once
        // the search has hidden all of its files.
        if (c.content == Content::list && !c.search.isEmpty()) {
            EXPECT_EQ(picker.list()->count(), 0);
        }
    }
}

TEST_F(PickerTest, EachErrorOffersItsAction)
{
    // Kinds for which asking again is offered. An upload that was interrupted belongs here, while
    // one that was rejected or cancelled is in the list without an action.
    const QList<Kind> tryAgain{Kind::forbidden, Kind::notFound,    Kind::conflict,
                               Kind::gone,      Kind::unavailable, Kind::decoding,
                               Kind::transport, Kind::rateLimited, Kind::uploadInterrupted};
    const QList<Kind> none{Kind::tooLarge,     Kind::quotaExceeded,   Kind::invalid,  Kind::uploadRejected,
                           Kind::roleRequired, Kind::uploadCancelled, Kind::cancelled};
    // The kind is printed as a number on failure, since the loop would not otherwise tell which
    // one broke.
    for (Kind kind : tryAgain)
        EXPECT_EQ(Model::errorActions(errorOf(kind)), Model::ErrorAction::tryAgain) << int(kind);
    for (Kind kind : none)
        EXPECT_EQ(Model::errorActions(errorOf(kind)), Model::ErrorAction::none) << int(kind);
    EXPECT_EQ(Model::errorActions(errorOf(Kind::unauthorized)), Model::ErrorAction::signIn);

    // On the sheet: the banner's button, and none for an error without an action.
    bind();
    const struct {
        Kind kind;
        QStringList buttons;
    } shown[] = {{Kind::transport, {"Try Again"}}, {Kind::unauthorized, {"Sign In"}}, {Kind::quotaExceeded, {}}};
    for (const auto &c : shown) {
        SCOPED_TRACE(int(c.kind));
        // A file beside the error gives the list with the banner, so the button looked for below
        // is the banner's and not that of the full load error view.
        setState({storedFile()}, errorOf(c.kind));
        StackmerePicker picker(std::nullopt, QStringLiteral("role-1"), {}, store);
        QCoreApplication::processEvents();  // old action buttons go on the next turn
        QStringList buttons;
        // The lookup by name also returns hidden buttons, which the visibility check leaves out.
        // For quotaExceeded the result has to be empty.
        for (QPushButton *b : picker.findChildren<QPushButton *>(QStringLiteral("pickerErrorAction")))
            if (b->isVisibleTo(&picker))
                buttons.append(b->text());
        EXPECT_EQ(buttons, c.buttons);
    }
}

TEST_F(PickerTest, TryAgainRefreshesTheScopeAndSignInPostsTheNotice)
{
    bind();
    fake.on("GET", kConfig).json(503, R"({"error":"down"})");
    StackmerePicker picker(std::nullopt, QStringLiteral("role-1"), {}, store);
    picker.show();
    // The failed first load leaves no files and no load time, which is the one combination that
    // shows the load error in place of the list.
    ASSERT_TRUE(waitUntil([&] { return picker.model().content() == Content::loadError; }));
    const int before = requestCount("GET", kConfig);
    auto *tryAgain = findVisible<QPushButton>(&picker, QStringLiteral("pickerErrorAction"));
    ASSERT_TRUE(tryAgain);
    EXPECT_EQ(tryAgain->text(), "Try Again");

    // The good answer has to be in place before the click, because the click starts the request.
    fake.on("GET", kConfig).json(200, configWith({storedFile()}));
    tryAgain->click();
    ASSERT_TRUE(waitUntil([&] { return picker.model().content() == Content::list; }));
    // Asks for more requests than before, not for an exact number: what counts is that the click
    // went to the server and did not just redraw the stored state.
    EXPECT_GT(requestCount("GET", kConfig), before);
    EXPECT_EQ(picker.list()->count(), 2);  // "My files" and the file

    // Called on the model, as the list has loaded and there is no error left to show a sign-in
    // button. The notice is posted once and the sheet stays open.
    picker.model().performErrorAction(Model::ErrorAction::signIn);
    EXPECT_EQ(unauthorizedNotices, 1);
    EXPECT_TRUE(picker.isVisible());
}

TEST_F(PickerTest, AttachHandsOverSelectedFilesInTheStoresOrderIncludingThoseTheSearchHides)
{
    bind();
    const StackmereFile a = storedFile(QStringLiteral("a.txt"));
    const StackmereFile b = storedFile(QStringLiteral("b.png"));
    const StackmereFile c = storedFile(QStringLiteral("c.pdf"));
    const StackmereFile loose = unreferenced(QStringLiteral("loose.txt"));
    setState({a, b, c, loose});
    const auto model = makeModel();

    // Ticked in the order c, a, to show that the order of ticking does not matter: the store lists
    // a before c, and so does the hand-over.
    model->toggle(c);
    model->toggle(a);
    model->toggle(b);
    model->toggle(b);      // off again
    model->toggle(loose);  // no reference: nothing changes
    // The selection holds ids and not files, which is why it can outlast a list that no longer has
    // the file.
    EXPECT_EQ(model->selected(), QSet<QString>({a.id(), c.id()}));
    EXPECT_EQ(model->attachTitle(), "Attach (2)");

    model->setSearch(QStringLiteral("c.pdf"));
    // The search now hides a.txt, yet it is attached, because the selection is matched against the
    // store's files and not the filtered ones. The same list is returned and passed to the
    // callback.
    EXPECT_EQ(names(model->attachSelected()), QStringList({"a.txt", "c.pdf"}));
    ASSERT_EQ(staged.size(), 1);
    EXPECT_EQ(names(staged[0]), QStringList({"a.txt", "c.pdf"}));

    // A selected file that left the list on a refresh is not handed over; the button
    // still counts it.
    setState({a, b, loose});
    // Attaching did not clear the selection, and c.pdf is still in it although the store no longer
    // has it. The title counts ids, giving 2, while the hand-over looks the ids up in the store
    // and finds only a.txt.
    EXPECT_EQ(model->attachTitle(), "Attach (2)");
    EXPECT_EQ(names(model->attachSelected()), QStringList({"a.txt"}));

    // Selection and search outlive changes of the list.
    EXPECT_EQ(model->search(), "c.pdf");
    EXPECT_TRUE(model->isSelected(c));
}

TEST_F(PickerTest, AFileWithoutAReferenceIsDimmedCantBeTappedAndSaysSo)
{
    // Size, sharing and permission are joined with a middle dot, in that order. The cases below
    // take parts away to show what is left.
    StackmereFile sized = storedFile(QStringLiteral("a.txt"), QStringLiteral("shared"));
    sized.permissionRaw = QStringLiteral("viewer");
    EXPECT_EQ(Model::subtitle(sized), QString(fileSizeText(2048) + " \u00B7 Shared with you \u00B7 View"));
    // The missing key puts "Can't attach" after the size, so the row gives the reason why it
    // cannot be ticked.
    EXPECT_EQ(Model::subtitle(unreferenced(QStringLiteral("b.txt"))),
              QString(fileSizeText(2048) + " \u00B7 Can't attach"));
    StackmereFile bare = storedFile(QStringLiteral("c.txt"));
    bare.size.reset();
    EXPECT_EQ(Model::subtitle(bare), "role-1");  // the folder it lies in
    // A key directly under uploads names no folder worth showing, so with the size gone too the
    // subtitle is empty.
    bare.s3Key = QStringLiteral("uploads/c.txt");
    EXPECT_EQ(Model::subtitle(bare), QString());

    bind();
    setState({unreferenced(QStringLiteral("loose.txt")), storedFile(QStringLiteral("ok.txt"))});
    StackmerePicker picker(std::nullopt, QStringLiteral("role-1"), {}, store);
    picker.resize(picker.size());
    // Three rows: the "My files" header at 0, loose.txt at 1 and ok.txt at 2. Row numbers count
    // headers.
    ASSERT_EQ(picker.list()->count(), 3);
    EXPECT_EQ(picker.list()->rowText(1), oneLine(QStringLiteral("loose.txt")));
    EXPECT_TRUE(rowState(picker, 1).disabled);
    EXPECT_FALSE(rowState(picker, 1).checkable);
    // The row has a rectangle and receives the click like any other; the selection has to stay
    // empty all the same.
    clickRow(picker, 1);
    EXPECT_TRUE(picker.model().selected().isEmpty());

    EXPECT_FALSE(rowState(picker, 2).disabled);
    EXPECT_TRUE(rowState(picker, 2).checkable);
    clickRow(picker, 2);
    // Checks the whole way round: the click changes the model's selection, and the list's
    // accessible state and the button's title both follow it.
    EXPECT_TRUE(rowState(picker, 2).checked);
    EXPECT_EQ(picker.findChild<QPushButton *>(QStringLiteral("pickerAttachButton"))->text(), "Attach (1)");
}

TEST_F(PickerTest, ReturnAttachesOnlyWithASelectionAndEscapeClosesWithoutHandingOver)
{
    bind();
    fake.on("GET", kConfig)
        .json(200, configWith({storedFile(QStringLiteral("a.txt")), storedFile(QStringLiteral("b.txt"))}));
    // Shared by both sheets below, so the second one can show that Escape adds nothing to the
    // single entry left by the first.
    QList<QList<StackmereFile>> handed;
    {
        StackmerePicker picker(
            std::nullopt, QStringLiteral("role-1"), [&](QList<StackmereFile> files) { handed.append(files); }, store);
        picker.show();
        ASSERT_TRUE(waitUntil([&] { return picker.list()->count() == 3; }));
        auto *attach = picker.findChild<QPushButton *>(QStringLiteral("pickerAttachButton"));
        EXPECT_FALSE(attach->isEnabled());
        EXPECT_EQ(attach->text(), "Attach");

        // The key goes to the search field, where the user's focus is likely to be. Return there
        // has to reach Attach, and with nothing ticked it must neither close the sheet nor call
        // back.
        QTest::keyClick(picker.findChild<QLineEdit *>(QStringLiteral("pickerSearch")), Qt::Key_Return);
        EXPECT_TRUE(picker.isVisible());
        EXPECT_TRUE(handed.isEmpty());

        clickRow(picker, 2);
        QTest::keyClick(picker.findChild<QLineEdit *>(QStringLiteral("pickerSearch")), Qt::Key_Return);
        EXPECT_FALSE(picker.isVisible());
        EXPECT_EQ(picker.result(), QDialog::Accepted);
        ASSERT_EQ(handed.size(), 1);
        EXPECT_EQ(names(handed[0]), QStringList({"b.txt"}));
    }
    {
        StackmerePicker picker(
            std::nullopt, QStringLiteral("role-1"), [&](QList<StackmereFile> files) { handed.append(files); }, store);
        picker.show();
        // No wait is needed, since the store still has the files from the first sheet. A file is
        // ticked first so that Escape has a selection to discard.
        clickRow(picker, 1);
        QTest::keyClick(&picker, Qt::Key_Escape);
        EXPECT_FALSE(picker.isVisible());
        EXPECT_EQ(picker.result(), QDialog::Rejected);
        EXPECT_EQ(handed.size(), 1);
    }
}

TEST_F(PickerTest, TheSheetLoadsItsScopeWhenShownAndShowsTheSmallSpinnerOnlyOnAReload)
{
    bind();
    // A held answer keeps the request open, which gives the test time to look at the sheet while
    // it is loading.
    fake.on("GET", kConfig).reply(FakeAnswer::json(200, configWith({storedFile()})).held());
    StackmerePicker picker(std::nullopt, QStringLiteral("role-1"), {}, store);
    // Building the sheet asks for nothing; the load starts when it is shown.
    EXPECT_EQ(requestCount("GET", kConfig), 0);
    picker.show();
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", kConfig) == 1; }));
    EXPECT_TRUE(findVisible(&picker, QStringLiteral("pickerLoading")));
    // On a first load the large loading view stands in for the list, so the small indicator stays
    // hidden and the two never show together here.
    EXPECT_FALSE(picker.findChild<QWidget *>(QStringLiteral("pickerSpinner"))->isVisibleTo(&picker));
    fake.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return picker.model().content() == Content::list; }));

    // A reload after a good one keeps the list and shows the header's indicator.
    fake.on("GET", kConfig).reply(FakeAnswer::json(200, configWith({storedFile()})).held());
    picker.model().retry();
    ASSERT_TRUE(waitUntil([&] { return requestCount("GET", kConfig) == 2; }));
    EXPECT_EQ(picker.model().content(), Content::list);
    EXPECT_TRUE(picker.findChild<QWidget *>(QStringLiteral("pickerSpinner"))->isVisibleTo(&picker));
    // Lets the second answer through and waits for the load to finish, so the sheet is not
    // destroyed with a request still open.
    fake.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return !picker.model().scopeState().isLoading; }));
}

// A reference dropped or pasted from outside the client is taken only for the bound
// customer and the chat's Tovrin.
TEST_F(PickerTest, ADroppedReferenceIsTakenOnlyForTheBoundCustomerAndTheChatsTovrin)
{
    bind();
    // The stock file has a reference, so a payload exists and can be dereferenced. Its exact bytes
    // are the accepted case.
    const QByteArray good = dragPayloadJSON(storedFile())->toUtf8();
    QJsonObject other = QJsonDocument::fromJson(good).object();
    struct Case {
        const char *name;
        QByteArray payload;
        bool taken;
    };
    // Changes one field in a copy of the good payload, so a refusal can be put down to that field.
    // An undefined value removes the key, which separates "absent" from "present but of the wrong
    // type", as with the number 7.
    auto with = [&](const char *key, QJsonValue value) {
        QJsonObject o = other;
        if (value.isUndefined())
            o.remove(QLatin1String(key));
        else
            o.insert(QLatin1String(key), value);
        return compact(o);
    };
    // The leading space is still valid JSON and would parse to the same object, so its refusal
    // shows that the check on the bytes is stricter than parsing.
    const Case cases[] = {
        {"ours", good, true},
        {"another customer", with("customer_id", "cust-9"), false},
        {"another Tovrin", with("role_id", "role-2"), false},
        {"no customer", with("customer_id", QJsonValue::Undefined), false},
        {"customer not text", with("customer_id", 7), false},
        {"empty key", with("key", ""), false},
        {"leading space", " " + good, false},
        {"not JSON", "{nope", false},
        {"an array", "[1]", false},
        {"empty", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        data.setData(smfileType(), c.payload);
        const std::optional<StackmereFileRef> ref = droppedFileRef(&data, store, QStringLiteral("role-1"));
        EXPECT_EQ(ref.has_value(), c.taken);
        if (c.taken) {
            EXPECT_EQ(*ref, *storedFile().ref());
        }
    }

    // The payload is now the good one throughout; what varies is the chat's Tovrin, the data type
    // and the store.
    QMimeData data;
    data.setData(smfileType(), good);
    EXPECT_FALSE(droppedFileRef(&data, store, QStringLiteral("role-2")));  // the chat is another Tovrin's
    EXPECT_FALSE(droppedFileRef(&data, store, std::nullopt));
    QMimeData plain;
    plain.setText(QString::fromUtf8(good));  // only under the stored-file type
    EXPECT_FALSE(droppedFileRef(&plain, store, QStringLiteral("role-1")));
    // A store that was never bound has no customer to compare with, so even a well-formed
    // reference is refused.
    StackmereStore unbound(&uploader, &client);
    EXPECT_FALSE(droppedFileRef(&data, unbound, QStringLiteral("role-1")));
}

// The list by keyboard: the first file it can tick is current when it gets the focus,
// the arrows pass over headers and files without a reference, Space ticks and unticks,
// Return attaches; screen readers read each tick.
TEST_F(PickerTest, TheArrowsPassOverHeadersAndFilesThatCannotBeTickedSpaceTicksAndReturnAttaches)
{
    bind();
    // Gives the rows header, loose, a, loose2, header, b, numbered 0 to 5. The rows that can be
    // ticked are 2 and 5, with both kinds of obstacle between them.
    const QList<StackmereFile> files{unreferenced(QStringLiteral("loose.txt")), storedFile(QStringLiteral("a.txt")),
                                     unreferenced(QStringLiteral("loose2.txt")),
                                     storedFile(QStringLiteral("b.txt"), QStringLiteral("shared"))};
    fake.on("GET", kConfig).json(200, configWith(files));
    QList<QList<StackmereFile>> handed;
    StackmerePicker picker(
        std::nullopt, QStringLiteral("role-1"), [&](QList<StackmereFile> chosen) { handed.append(chosen); }, store);
    picker.show();
    PaintedRowList *list = picker.list();
    // My files: loose, a, loose2; Shared with me: b.
    ASSERT_TRUE(waitUntil([&] { return list->count() == 6; }));
    const QStringList texts = [&] {
        QStringList out;
        for (int row = 0; row < list->count(); ++row)
            out.append(list->rowText(row));
        return out;
    }();
    EXPECT_EQ(texts, QStringList({"My files", oneLine("loose.txt"), oneLine("a.txt"), oneLine("loose2.txt"),
                                  "Shared with me", oneLine("b.txt")}));
    EXPECT_EQ(picker.rowKind(0), StackmerePicker::Row::header);
    EXPECT_TRUE(rowState(picker, 0).disabled);
    EXPECT_FALSE(rowState(picker, 0).checkable);

    list->setFocus();
    // Row 0 is a header and row 1 has no reference, so focus lands on row 2.
    EXPECT_EQ(list->focusedRow(), 2);
    // Down from 2 passes 3 and 4 and stops at 5. A second Down finds nothing further and stays,
    // without wrapping round; Up mirrors this, going to 2 and staying there because 1 and 0 cannot
    // be current.
    const struct {
        Qt::Key key;
        int row;
    } moves[] = {{Qt::Key_Down, 5}, {Qt::Key_Down, 5}, {Qt::Key_Up, 2}, {Qt::Key_Up, 2}};
    for (const auto &move : moves) {
        QTest::keyClick(list, move.key);
        EXPECT_EQ(list->focusedRow(), move.row);
    }

    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_TRUE(rowState(picker, 2).checked);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_FALSE(rowState(picker, 2).checked);
    // The third press leaves a.txt ticked, so that Return has something to attach. If Return also
    // toggled the row, the selection would be empty and the hand-over below would fail.
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(picker.findChild<QPushButton *>(QStringLiteral("pickerAttachButton"))->text(), "Attach (1)");

    // Return on the list is the sheet's Attach, not another tick.
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(picker.result(), QDialog::Accepted);
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(names(handed[0]), QStringList({"a.txt"}));
}

// A long list measures and paints only the rows near the view; a search keystroke keeps
// the heights it had, and the arrows scroll the current row into view.
TEST_F(PickerTest, ALongListPaintsOnlyTheRowsInViewAndKeepsItsHeightsAcrossASearch)
{
    bind();
    QList<StackmereFile> files;
    for (int i = 0; i < 300; ++i)
        files.append(storedFile(QStringLiteral("file-%1.txt").arg(i)));
    fake.on("GET", kConfig).json(200, configWith(files));
    StackmerePicker picker(std::nullopt, QStringLiteral("role-1"), {}, store);
    picker.show();
    PaintedRowList *list = picker.list();
    ASSERT_TRUE(waitUntil([&] { return list->count() == 301 && list->lastPaintedRows() > 0; }));
    // Loose upper limits, far below the 301 rows: they allow for different fonts and sheet sizes
    // but fail if the work grows with the length of the list.
    EXPECT_LT(list->lastPaintedRows(), 40);
    EXPECT_LT(list->measuredRows(), 60);

    auto *search = picker.findChild<QLineEdit *>(QStringLiteral("pickerSearch"));
    // Typed one character at a time, so the filter runs on each step. Twelve rows remain at the
    // end: one header, file-29 and the ten from file-290 to file-299.
    QTest::keyClicks(search, QStringLiteral("file-29"));
    ASSERT_TRUE(waitUntil([&] { return list->count() == 12; }));  // the header, 29 and 290–299
    EXPECT_EQ(list->rowText(1), oneLine("file-29.txt"));
    search->clear();
    // The scroll area takes the list's new height on its next layout.
    ASSERT_TRUE(waitUntil(
        [&] { return list->count() == 301 && list->height() > picker.scrollArea()->viewport()->height() * 4; }));

    list->setFocus();
    QScrollBar *bar = picker.scrollArea()->verticalScrollBar();
    // The current row is the first file, already in view, so taking the focus must not scroll.
    EXPECT_EQ(bar->value(), 0);
    for (int i = 0; i < 40; ++i)
        QTest::keyClick(list, Qt::Key_Down);
    // Starting at row 1, just under the header, 40 steps down lead to row 41.
    EXPECT_EQ(list->focusedRow(), 41);
    // The row's rectangle is in the list's coordinates, so it can be held against the scroll
    // offset: the row has to lie between the offset and the offset plus the height of the view.
    const QRect row = list->rowRect(41);
    EXPECT_GE(row.top(), bar->value());
    EXPECT_LE(row.bottom(), bar->value() + picker.scrollArea()->viewport()->height());
}
