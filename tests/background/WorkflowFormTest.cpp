// The workflow forms and the file picker: composed goals, when Start may be pressed,
// the request they send, and picks that are never lost or dropped silently.
#include "BackgroundFixture.h"

#include "background/MacWorkflowFilePickerModel.h"
#include "background/MacWorkflowFormModel.h"

namespace {

using bg_test::file;
using bg_test::role;

// Covers the form that starts a workflow and the picker that chooses its files, both against a
// fake server. The form trims its fields, composes one goal text from them and posts it with the
// role and the files that can be sent; it then either reports the new task's id or asks to be
// dismissed. The picker loads the files offered for a role, merges them with the earlier picks and
// hands the chosen ones back when done() is called. Each form keeps one request identifier through
// all its retries, and changing its role empties its picks.
class WorkflowFormTest : public BackgroundFixture {
protected:
    std::unique_ptr<MacWorkflowFormModel> form(WorkflowKind kind, QList<Role> roles = {role("tov-1", "Ledger")})
    {
        auto m = std::make_unique<MacWorkflowFormModel>(*client, kind, std::move(roles),
                                                        [this](QString id) { createdIds.append(id); });
        // The lambda has no receiver object, so the connection lasts until the form is destroyed.
        // The forms are locals of the tests and go before the fixture that the lambda writes to.
        QObject::connect(m.get(), &MacWorkflowFormModel::dismissRequested, [this] { ++dismissed; });
        m->appeared();
        return m;
    }

    // A start that succeeds ends in one of two ways: its id is added here, or, when the answer has
    // no id, the dismissed count goes up.
    QStringList createdIds;
    int dismissed = 0;
};

TEST_F(WorkflowFormTest, ComposedGoalsByKind)
{
    auto comparison = form(WorkflowKind::comparison);
    comparison->setGoal(QStringLiteral(" Which vendor \n"));
    comparison->setOption(0, QStringLiteral(" A\t"));
    // The blank row stays in the editor but gets no line in the goal.
    comparison->setOption(1, QStringLiteral("  "));
    // The form begins with two option rows, so the added one has index 2.
    comparison->addOption();
    comparison->setOption(2, QStringLiteral("B"));
    comparison->setCriteria(QStringLiteral("\nCost "));
    EXPECT_EQ(comparison->composedGoal(),
              QStringLiteral("Decision: Which vendor\n\nOptions:\n- A\n- B\n\nCriteria: Cost"));
    comparison->setGoal(QString());
    comparison->setCriteria(QString());
    // An empty decision keeps its line, down to the space after the colon, while empty criteria
    // take their whole paragraph away.
    EXPECT_EQ(comparison->composedGoal(), QStringLiteral("Decision: \n\nOptions:\n- A\n- B"));

    auto review = form(WorkflowKind::documentReview);
    EXPECT_EQ(review->composedGoal(), QStringLiteral("Review the selected documents."));
    // For a review the goal is only a focus added to the fixed sentence, so the goal is never
    // empty.
    review->setGoal(QStringLiteral(" risks "));
    EXPECT_EQ(review->composedGoal(), QStringLiteral("Review the selected documents. Focus: risks"));

    auto brief = form(WorkflowKind::brief);
    brief->setGoal(QStringLiteral(" Pricing "));
    brief->setAudience(QStringLiteral("\tBoard "));
    brief->setPeriod(QStringLiteral(" Q1"));
    EXPECT_EQ(brief->composedGoal(), QStringLiteral("Pricing\n\nAudience: Board\n\nReporting period: Q1"));
}

// fill runs on a fresh form for each row, so no case sees the texts or files of another.
struct SubmitCase {
    const char *name;
    WorkflowKind kind;
    std::function<void(MacWorkflowFormModel &)> fill;
    bool can;
};

TEST_F(WorkflowFormTest, WhenStartMayBePressed)
{
    // A brief is measured on its composed goal, from 4 to 2,500 characters: "ab" alone is too
    // short, but with an audience it becomes "ab", a blank line and "Audience: c", which is
    // enough. The goal field itself must still hold something. Characters are counted as the user
    // sees them, so three family emoji are 3, not 24 UTF-16 units. A comparison needs two
    // different options after trimming, with case kept, and no decision.
    const SubmitCase cases[] = {
        {"brief of three characters", WorkflowKind::brief, [](auto &m) { m.setGoal(QStringLiteral(" abc ")); }, false},
        {"brief of four", WorkflowKind::brief, [](auto &m) { m.setGoal(QStringLiteral("abcd")); }, true},
        {"brief of two with an audience", WorkflowKind::brief,
         [](auto &m) {
             m.setGoal(QStringLiteral("ab"));
             m.setAudience(QStringLiteral("c"));
         },
         true},
        {"brief of only an audience", WorkflowKind::brief, [](auto &m) { m.setAudience(QStringLiteral("Board")); },
         false},
        {"brief of spaces", WorkflowKind::brief, [](auto &m) { m.setGoal(QStringLiteral("     \n   ")); }, false},
        {"brief of emoji", WorkflowKind::brief,
         [](auto &m) { m.setGoal(QStringLiteral("\U0001F680\U0001F680\U0001F680\U0001F680")); }, true},
        {"brief of three family emoji", WorkflowKind::brief,
         [](auto &m) { m.setGoal(QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467").repeated(3)); }, false},
        {"brief of 2,500", WorkflowKind::brief, [](auto &m) { m.setGoal(QString(2500, QLatin1Char('x'))); }, true},
        {"brief of 2,501", WorkflowKind::brief, [](auto &m) { m.setGoal(QString(2501, QLatin1Char('x'))); }, false},
        {"brief of 100,000", WorkflowKind::brief, [](auto &m) { m.setGoal(QString(100000, QLatin1Char('x'))); }, false},
        {"review without files", WorkflowKind::documentReview, [](auto &) {}, false},
        {"review with a file", WorkflowKind::documentReview, [](auto &m) { m.setPicked({file("a/x.pdf")}); }, true},
        {"review with only unsendable files", WorkflowKind::documentReview,
         [](auto &m) {
             // The first file lacks its bucket and the second its etag. Either gap makes a file
             // unsendable, and a review needs at least one that can be sent.
             m.setPicked({file("a/x.pdf", std::nullopt), file("a/y.pdf", QStringLiteral("b"), std::nullopt)});
         },
         false},
        {"review with thirteen files", WorkflowKind::documentReview,
         [](auto &m) {
             // All thirteen could be sent one by one; it is their number that goes over the limit
             // of twelve.
             QList<WorkflowFile> files;
             for (int i = 0; i < 13; ++i)
                 files.append(file(QStringLiteral("f%1").arg(i)));
             m.setPicked(files);
         },
         false},
        {"comparison of two options, no decision", WorkflowKind::comparison,
         [](auto &m) {
             m.setOption(0, QStringLiteral("A"));
             m.setOption(1, QStringLiteral("B"));
         },
         true},
        {"options equal after trimming", WorkflowKind::comparison,
         [](auto &m) {
             m.setOption(0, QStringLiteral(" A"));
             m.setOption(1, QStringLiteral("A "));
         },
         false},
        {"options differing in case", WorkflowKind::comparison,
         [](auto &m) {
             m.setOption(0, QStringLiteral("a"));
             m.setOption(1, QStringLiteral("A"));
         },
         true},
        {"one option and a blank", WorkflowKind::comparison,
         [](auto &m) {
             m.setOption(0, QStringLiteral("A"));
             m.setOption(1, QStringLiteral("  "));
         },
         false},
    };
    for (const SubmitCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto m = form(c.kind);
        c.fill(*m);
        EXPECT_EQ(m->canSubmit(), c.can);
    }
    // The goal is long enough, so the empty role list alone keeps Start off.
    auto noTovrin = form(WorkflowKind::brief, {});
    noTovrin->setGoal(QStringLiteral("A long enough goal"));
    EXPECT_FALSE(noTovrin->canSubmit());
    EXPECT_FALSE(noTovrin->showsRolePicker());
}

TEST_F(WorkflowFormTest, OptionEditorKeepsTwoToFiveRows)
{
    auto m = form(WorkflowKind::comparison);
    EXPECT_EQ(m->options().size(), 2);
    EXPECT_FALSE(m->canRemoveOptions());
    // With two rows left the call does nothing, so the minimum holds even if the remove button is
    // not what calls it.
    m->removeOption(0);
    EXPECT_EQ(m->options().size(), 2);
    // Five more rows would make seven; the additions after the fifth row are ignored.
    for (int i = 0; i < 5; ++i)
        m->addOption();
    EXPECT_EQ(m->options().size(), 5);
    EXPECT_FALSE(m->canAddOption());
    EXPECT_TRUE(m->canRemoveOptions());
}

TEST_F(WorkflowFormTest, BodyCarriesTrimmedTextsAndOnlySendableFiles)
{
    auto m = form(WorkflowKind::comparison, {role("tov-1", "Ledger"), role("tov-2", "Scout")});
    // The role is set before the files, because a change of role throws the picks away.
    m->setRoleId(QStringLiteral("tov-2"));
    m->setOption(0, QStringLiteral("A"));
    m->setOption(1, QStringLiteral("B"));
    m->setSources(QStringLiteral("  use the filings \n"));
    m->setFormat(QStringLiteral("\n table "));
    m->setNotify(true);
    // The file in the middle has no etag. It stays among the picks but is left out of the request.
    m->setPicked({file("x/one.pdf"), file("x/noetag.pdf", QStringLiteral("b1"), std::nullopt), file("x/two.pdf")});
    m->setFileOption(QStringLiteral("x/one.pdf"), QStringLiteral("B"));
    const QJsonObject body = m->requestBody();
    EXPECT_EQ(body.value("kind").toString(), QStringLiteral("comparison"));
    EXPECT_EQ(body.value("role_id").toString(), QStringLiteral("tov-2"));
    EXPECT_EQ(body.value("sources").toString(), QStringLiteral("use the filings"));
    EXPECT_EQ(body.value("format").toString(), QStringLiteral("table"));
    EXPECT_TRUE(body.value("notify_on_complete").toBool());
    EXPECT_EQ(body.value("request_id").toString(), m->requestId());
    const QJsonArray files = body.value("files").toArray();
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files.at(0).toObject(),
              QJsonObject({{"bucket", "b1"}, {"key", "x/one.pdf"}, {"etag", "e1"}, {"option", "B"}}));
    // The default "unset" tells a missing key from an empty string: a file without an option still
    // sends "option" as "".
    EXPECT_EQ(files.at(1).toObject().value("option").toString("unset"), QString());
    // The pick that cannot be sent is said so, not dropped in silence.
    EXPECT_EQ(m->sendableCount(), 2);
    ASSERT_TRUE(m->unsendableNote());
    EXPECT_TRUE(m->unsendableNote()->startsWith(QStringLiteral("1 file can't be sent")));

    // With nothing to send, the key is absent from the body instead of holding an empty array.
    m->setPicked({file("x/noetag.pdf", std::nullopt)});
    EXPECT_FALSE(m->requestBody().contains("files"));
    // Another Tovrin starts the files over.
    m->setRoleId(QStringLiteral("tov-1"));
    EXPECT_TRUE(m->picked().isEmpty());
    EXPECT_TRUE(m->fileOption().isEmpty());
}

TEST_F(WorkflowFormTest, StartSendsOnceAndRetriesWithTheSameRequestId)
{
    auto &start = fake.on("POST", "/api/console/workflows");
    // The answer is held back so that the second submit() meets a request still in flight, where
    // it must be ignored.
    start.reply(FakeAnswer::json(502, "bad gateway").held());
    auto m = form(WorkflowKind::documentReview);
    m->setPicked({file("x/a.pdf")});
    m->submit();
    m->submit();
    ASSERT_TRUE(waitUntil([&] { return start.hits() == 1; }));
    EXPECT_EQ(start.release(), 1);
    ASSERT_TRUE(waitUntil([&] { return !m->submitting(); }));
    EXPECT_EQ(m->errorMessage(), QStringLiteral("Server 502: bad gateway"));
    // The failure leaves the picks in place, so the user can retry without choosing again.
    EXPECT_EQ(m->picked().size(), 1);

    start.json(401, R"({"error":"unauthorized"})");
    // The old text has to go first, or the wait below would end at once on the message of the 502.
    m->setErrorMessage(std::nullopt);
    m->submit();
    ASSERT_TRUE(waitUntil([&] { return m->errorMessage().has_value(); }));
    // The 502 and the 401 have together raised a single notice.
    EXPECT_EQ(notices, 1);

    start.json(200, R"({"ok":true,"id":"sa-77"})");
    m->setErrorMessage(std::nullopt);
    m->submit();
    ASSERT_TRUE(waitUntil([&] { return createdIds.size() == 1; }));
    EXPECT_EQ(createdIds, QStringList({"sa-77"}));
    EXPECT_EQ(dismissed, 0);
    ASSERT_EQ(start.hits(), 3);
    const QString id = start.requests().at(0).json().value("request_id").toString();
    EXPECT_EQ(id, id.toLower());
    // All three attempts carry the identifier of the first, so a retry can be recognised as the
    // same start and not as a second one.
    EXPECT_EQ(start.requests().at(1).json().value("request_id").toString(), id);
    EXPECT_EQ(start.requests().at(2).json().value("request_id").toString(), id);
    EXPECT_EQ(start.requests().at(0).json().value("goal").toString(), QStringLiteral("Review the selected documents."));

    // Another form makes its own identifier; an answer without an id closes the form.
    auto other = form(WorkflowKind::brief);
    EXPECT_NE(other->requestId(), m->requestId());
    other->setGoal(QStringLiteral("Market map"));
    start.json(200, R"({"ok":true})");
    other->submit();
    ASSERT_TRUE(waitUntil([&] { return dismissed == 1; }));
}

class PickerTest : public BackgroundFixture {
protected:
    // The second argument is what the form had picked before. The hand-back is stored in the
    // fixture, where the test can read it.
    std::unique_ptr<MacWorkflowFilePickerModel> picker(const QString &roleId, QList<WorkflowFile> already)
    {
        return std::make_unique<MacWorkflowFilePickerModel>(*client, roleId, std::move(already),
                                                            [this](QList<WorkflowFile> files) { handed = files; });
    }

    // Without withList the answer has no "files" key at all, which is not the same as an empty
    // list.
    void serveFiles(const QString &roleId, const QList<WorkflowFile> &files, bool withList = true)
    {
        QJsonObject answer{{"selection_scope", "workflow"}, {"role_id", roleId}};
        if (withList) {
            QJsonArray list;
            for (const WorkflowFile &f : files)
                list.append(f.toJson());
            answer.insert("files", list);
        }
        // The role id is escaped, so "tov 1/x" is expected as "tov%201%2Fx" in the query.
        fake.on("GET", "/api/stackmere/config?selection_scope=workflow&role_id=" + QUrl::toPercentEncoding(roleId)
                           + "&fresh=1")
            .json(200, bg_test::compact(answer));
    }

    static QStringList keys(const QList<WorkflowFile> &files)
    {
        QStringList out;
        for (const WorkflowFile &f : files)
            out.append(f.s3Key);
        return out;
    }

    // Stays empty until done() has run, so a picker that handed back no files can be told from one
    // that never finished.
    std::optional<QList<WorkflowFile>> handed;
};

TEST_F(PickerTest, EarlierPicksAreChosenAndKeptWhenTheServerNoLongerOffersThem)
{
    serveFiles("tov-1", {file("r/a.pdf"), file("r/b.pdf"), file("r/c.pdf")});
    // The last pick is not in the server's list. It must still be counted, be shown after the
    // offered files and be handed back.
    auto p = picker("tov-1", {file("r/a.pdf"), file("r/c.pdf"), file("old/gone.pdf")});
    runSync(p->load());
    EXPECT_EQ(p->doneTitle(), QStringLiteral("Done (3)"));
    EXPECT_EQ(keys(p->files()), QStringList({"r/a.pdf", "r/b.pdf", "r/c.pdf", "old/gone.pdf"}));
    // The search ignores case and the spaces around it, so " B.PDF " finds "r/b.pdf".
    p->setQuery(QStringLiteral(" B.PDF "));
    EXPECT_EQ(keys(p->visibleFiles()), QStringList({"r/b.pdf"}));
    // The search is still set and hides all three picks, yet they are handed back.
    p->done();
    ASSERT_TRUE(handed);
    EXPECT_EQ(keys(*handed), QStringList({"r/a.pdf", "r/c.pdf", "old/gone.pdf"}));
}

TEST_F(PickerTest, AFailedLoadKeepsThePicksThatDoneHandsBack)
{
    fake.on("GET", "/api/stackmere/config?selection_scope=workflow&role_id=tov-1&fresh=1").json(500, "{}");
    auto p = picker("tov-1", {file("r/a.pdf"), file("r/b.pdf")});
    runSync(p->load());
    EXPECT_EQ(p->state(), MacWorkflowFilePickerModel::State::failed);
    // The count comes from the earlier picks, since no list was loaded.
    EXPECT_EQ(p->doneTitle(), QStringLiteral("Done (2)"));
    p->done();
    ASSERT_TRUE(handed);
    EXPECT_EQ(keys(*handed), QStringList({"r/a.pdf", "r/b.pdf"}));

    // Without a Tovrin nothing is asked for, and the picks stay too.
    fake.clearLog();
    auto none = picker(QString(), {file("r/a.pdf")});
    runSync(none->load());
    EXPECT_TRUE(fake.requests().isEmpty());
    EXPECT_EQ(none->state(), MacWorkflowFilePickerModel::State::failed);
    none->done();
    // The new hand-back has replaced the earlier one of two files.
    EXPECT_EQ(keys(*handed), QStringList({"r/a.pdf"}));
}

TEST_F(PickerTest, SearchFindsNamesAndFolderPartsOfKeysAndDoneIgnoresTheSearch)
{
    serveFiles("tov 1/x", {file("reports/2024/Q1 Summary.pdf"), file("notes/minutes.docx")});
    auto p = picker("tov 1/x", {});
    runSync(p->load());
    EXPECT_EQ(p->state(), MacWorkflowFilePickerModel::State::files);
    p->setQuery(QStringLiteral("\t summary "));
    EXPECT_EQ(keys(p->visibleFiles()), QStringList({"reports/2024/Q1 Summary.pdf"}));
    // This text appears only in the folder part of the key, not in the file's name.
    p->setQuery(QStringLiteral("2024/"));
    EXPECT_EQ(p->visibleFiles().size(), 1);
    // The two files are chosen under different searches, so the second search must not drop the
    // first choice.
    p->toggle(QStringLiteral("reports/2024/Q1 Summary.pdf"));
    p->setQuery(QStringLiteral("minutes"));
    p->toggle(QStringLiteral("notes/minutes.docx"));
    p->setQuery(QStringLiteral("nothing like it"));
    // The state is about what is visible: two files are loaded, but none match. The title tells
    // this from a workspace without files.
    EXPECT_EQ(p->state(), MacWorkflowFilePickerModel::State::empty);
    EXPECT_EQ(p->emptyTitle(), QStringLiteral("No match"));
    p->done();
    EXPECT_EQ(keys(*handed), QStringList({"reports/2024/Q1 Summary.pdf", "notes/minutes.docx"}));
}

TEST_F(PickerTest, TwelveAtMostByTapping)
{
    QList<WorkflowFile> files;
    for (int i = 0; i < 13; ++i)
        files.append(file(QStringLiteral("f/%1.pdf").arg(i)));
    serveFiles("tov-1", files);
    auto p = picker("tov-1", {});
    runSync(p->load());
    // The thirteenth toggle finds twelve chosen and does nothing, so the last file stays out.
    for (const WorkflowFile &f : files)
        p->toggle(f.s3Key);
    EXPECT_EQ(p->selectedKeys().size(), 12);
    EXPECT_FALSE(p->isChosen(files.last()));
    // Taking a file away still works at the limit and brings 12 down to 11.
    p->toggle(files.first().s3Key);
    EXPECT_EQ(p->doneTitle(), QStringLiteral("Done (11)"));

    // Only a longer list of earlier picks can go past twelve; Done is off then.
    auto over = picker("tov-1", files);
    runSync(over->load());
    EXPECT_EQ(over->doneTitle(), QStringLiteral("Done (13)"));
    // The picks beyond twelve are not cut off; the user has to take at least one away before Done
    // can be pressed.
    EXPECT_FALSE(over->doneEnabled());
}

TEST_F(PickerTest, AnAnswerWithoutAFileList)
{
    serveFiles("tov-1", {}, false);
    auto p = picker("tov-1", {});
    runSync(p->load());
    // A missing list is treated as an empty one and not as a failed load.
    EXPECT_EQ(p->state(), MacWorkflowFilePickerModel::State::empty);
    EXPECT_EQ(p->emptyTitle(), QStringLiteral("No files in this workspace"));
    // An earlier pick is still listed here, even though the server offered nothing.
    auto kept = picker("tov-1", {file("r/a.pdf")});
    runSync(kept->load());
    EXPECT_EQ(keys(kept->files()), QStringList({"r/a.pdf"}));
}

}  // namespace
