// The schedule list and the schedule form: row texts, loads, changes and their
// failures, and the form's rules and the body it sends.
#include "BackgroundFixture.h"

#include "background/MacScheduleFormModel.h"
#include "background/MacScheduleRow.h"
#include "background/MacSchedulesModel.h"

namespace {

// Fills in an identifier only when the test gives none, so a test can still pass an unusual or
// empty job_id and have it reach the model unchanged.
ScheduledJob job(const QJsonObject &fields)
{
    QJsonObject o = fields;
    if (!o.contains("job_id"))
        o.insert("job_id", "job-1");
    return ScheduledJob::fromJson(o);
}

struct CadenceCase {
    QJsonObject fields;
    const char *text;
};

TEST(ScheduleRowTextTest, CadenceTexts)
{
    // Days count from Sunday as 0: 3 is Wed, and a missing day reads as Sun. Numbers outside the
    // week, such as 9 and -1, give a dash instead of wrapping round. A missing hour or minute
    // counts as 0, and both are padded to two digits. An unknown, differently cased or missing
    // cadence leaves just the time.
    const CadenceCase cases[] = {
        {{{"cadence", "weekly"}, {"weekly_day", 3}, {"run_hour", 7}, {"run_minute", 5}}, "Weekly on Wed at 07:05"},
        {{{"cadence", "weekly"}, {"weekly_day", 9}, {"run_hour", 7}, {"run_minute", 5}}, "Weekly on \u2014 at 07:05"},
        {{{"cadence", "weekly"}, {"weekly_day", -1}}, "Weekly on \u2014 at 00:00"},
        {{{"cadence", "weekly"}, {"run_hour", 18}}, "Weekly on Sun at 18:00"},
        {{{"cadence", "daily"}, {"run_hour", 9}, {"run_minute", 30}}, "Every day at 09:30"},
        {{{"cadence", "weekdays"}, {"run_hour", 23}, {"run_minute", 59}}, "Weekdays at 23:59"},
        {{{"cadence", "fortnightly"}, {"run_hour", 9}}, "At 09:00"},
        {{{"cadence", "Daily"}, {"run_hour", 9}}, "At 09:00"},
        {{{"run_hour", 9}}, "At 09:00"},
        {{}, "At 00:00"},
    };
    for (const CadenceCase &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MacScheduleRow::cadenceText(job(c.fields)), QString::fromUtf8(c.text));
    }
}

TEST(ScheduleRowTextTest, TitlesAndStatusLines)
{
    // The label comes first, and an empty one gives way to the prompt. A prompt that is present
    // but empty stays empty; the general title appears when both are missing.
    EXPECT_EQ(MacScheduleRow::title(job({{"label", "Weekly"}, {"prompt", "Do it"}})), QStringLiteral("Weekly"));
    EXPECT_EQ(MacScheduleRow::title(job({{"label", ""}, {"prompt", "Do it"}})), QStringLiteral("Do it"));
    EXPECT_EQ(MacScheduleRow::title(job({{"prompt", ""}})), QString());
    EXPECT_EQ(MacScheduleRow::title(job({})), QStringLiteral("Scheduled run"));
    EXPECT_EQ(MacScheduleRow::lastText(job({{"last_status", "partial success"}})),
              QStringLiteral("Last: Partial Success"));
    EXPECT_FALSE(MacScheduleRow::lastText(job({{"last_status", ""}})));
    EXPECT_FALSE(MacScheduleRow::nextText(job({})));
    // The value is in seconds since 1970 and stands for 15:00 UTC on 6 March 2025. Only the date
    // part is compared, which leaves the written time of day out of the check.
    const std::optional<QString> next = MacScheduleRow::nextText(job({{"next_run_at", 1741273200.0}}));
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->startsWith(QStringLiteral("Next: Mar 6, 2025")));
    // Missing flags have different defaults: a schedule counts as enabled and editable unless told
    // otherwise, but it sends no result mail unless asked to.
    EXPECT_TRUE(MacScheduleRow::isEnabled(job({})));
    EXPECT_FALSE(MacScheduleRow::isEnabled(job({{"enabled", false}})));
    EXPECT_FALSE(MacScheduleRow::emailsResult(job({})));
    EXPECT_TRUE(MacScheduleRow::canEdit(job({})));
    EXPECT_FALSE(MacScheduleRow::canEdit(job({{"can_edit", false}})));
}

class SchedulesModelTest : public BackgroundFixture {
protected:
    // Builds the body of a list answer. With no jobs it still holds an empty array, which is a
    // valid answer that empties the model's list, unlike the malformed bodies tested below.
    QByteArray listOf(const QList<QJsonObject> &jobs)
    {
        QJsonArray list;
        for (const QJsonObject &j : jobs)
            list.append(j);
        return bg_test::compact({{"jobs", list}});
    }
};

TEST_F(SchedulesModelTest, AFailedLoadKeepsTheListWithoutAMessage)
{
    MacSchedulesModel model(*client, {});
    EXPECT_TRUE(model.showsEmpty());
    // This good load gives the model two jobs, so that each failure below has something it could
    // wrongly clear.
    fake.on("GET", "/api/console/scheduled-jobs").json(200, listOf({{{"job_id", "a"}}, {{"job_id", "b"}}}));
    runSync(model.load());
    ASSERT_EQ(model.jobs().size(), 2);
    // Covers two error statuses and two bad bodies sent with status 200. In the third case the
    // JSON is well formed but its job has no identifier, and that rejects the whole answer rather
    // than giving a shorter or empty list.
    for (const auto &[status, body] :
         {std::pair{500, QByteArray("{}")}, std::pair{401, QByteArray("{}")},
          std::pair{200, QByteArray("{\"jobs\":[{\"label\":\"no id\"}]}")}, std::pair{200, QByteArray("garbage")}}) {
        SCOPED_TRACE(body.toStdString());
        fake.on("GET", "/api/console/scheduled-jobs").json(status, body);
        runSync(model.load());
        EXPECT_EQ(model.jobs().size(), 2);
        EXPECT_FALSE(model.errorMessage());
        // The loading flag has to drop after a failure too, or the list would look busy for good.
        EXPECT_FALSE(model.loading());
    }
}

TEST_F(SchedulesModelTest, ChangesSendOneFieldAndReloadAfterSuccess)
{
    auto &list = fake.on("GET", "/api/console/scheduled-jobs");
    list.json(200, listOf({{{"job_id", "job-1"}, {"enabled", true}}}));
    auto &update = fake.on("POST", "/api/console/scheduled-jobs/job-1");
    update.json(200, "{}");
    auto &remove = fake.on("DELETE", "/api/console/scheduled-jobs/job-1");
    remove.status(204);
    MacSchedulesModel model(*client, {});
    runSync(model.load());
    // This is a copy, so it stays valid when the reloads below replace the model's list. It also
    // keeps the field values from the first load.
    const ScheduledJob j = model.jobs().first();

    model.setEnabled(j, false);
    // The first load was hit one, so each successful change brings the count up by one. The hit is
    // counted on the server side, before the client has handled the answer, so the wait also needs
    // loading to end.
    ASSERT_TRUE(waitUntil([&] { return list.hits() == 2 && !model.loading(); }));
    // The whole body is compared, so any extra field sent along with the changed one would fail
    // here.
    EXPECT_EQ(update.requests().at(0).json(), QJsonObject({{"enabled", false}}));
    model.setEmail(j, true);
    ASSERT_TRUE(waitUntil([&] { return list.hits() == 3 && !model.loading(); }));
    EXPECT_EQ(update.requests().at(1).json(), QJsonObject({{"notify_on_complete", true}}));
    // The list answer has to change before the delete, because the reload that follows it reads
    // this answer.
    list.json(200, listOf({}));
    model.deleteJob(j);
    ASSERT_TRUE(waitUntil([&] { return list.hits() == 4 && !model.loading(); }));
    EXPECT_EQ(remove.hits(), 1);
    EXPECT_TRUE(model.jobs().isEmpty());
    EXPECT_FALSE(model.errorMessage());
}

TEST_F(SchedulesModelTest, FailedChangesShowTheErrorAndDoNotReload)
{
    auto &list = fake.on("GET", "/api/console/scheduled-jobs");
    list.json(200, listOf({{{"job_id", "job-1"}}}));
    MacSchedulesModel model(*client, {});
    runSync(model.load());
    const ScheduledJob j = model.jobs().first();
    // Three statuses times three kinds of change give nine failures. They share one model, so each
    // also shows that the model still works after the ones before it.
    for (const int status : {401, 500, 503}) {
        SCOPED_TRACE(status);
        fake.on("POST", "/api/console/scheduled-jobs/job-1").json(status, "nope");
        fake.on("DELETE", "/api/console/scheduled-jobs/job-1").json(status, "nope");
        const std::function<void()> changes[] = {[&] { model.setEnabled(j, false); }, [&] { model.setEmail(j, true); },
                                                 [&] { model.deleteJob(j); }};
        for (const auto &change : changes) {
            change();
            ASSERT_TRUE(waitUntil([&] { return model.errorMessage().has_value(); }));
            EXPECT_EQ(model.errorMessage(), QStringLiteral("Server %1: nope").arg(status));
            // Without this reset the next wait would end at once on the old message, before the
            // new change had been answered.
            model.setErrorMessage(std::nullopt);
        }
    }
    // The single hit is the load at the start: none of the nine failures asked for the list again.
    EXPECT_EQ(list.hits(), 1);
    EXPECT_EQ(model.jobs().size(), 1);
}

TEST_F(SchedulesModelTest, AScheduleIdentifierIsOneSegmentOrNothingIsSent)
{
    MacSchedulesModel model(*client, {});
    // The slashes, question mark and equals sign of the identifier arrive percent-encoded (%2F,
    // %3F, %3D), so "a/../b?x=1" stays one path segment and cannot climb to another path or start
    // a query. The dots need no encoding inside a longer segment.
    auto &update = fake.on("POST", "/api/console/scheduled-jobs/a%2F..%2Fb%3Fx%3D1");
    update.json(200, "{}");
    model.setEnabled(job({{"job_id", "a/../b?x=1"}}), true);
    ASSERT_TRUE(waitUntil([&] { return update.hits() == 1; }));
    // Encoding cannot help with these: "." and ".." have a meaning of their own as whole segments,
    // and an empty identifier would leave the path of the list itself. The model has to report
    // them as errors instead of sending.
    for (const char *bad : {"..", ".", ""}) {
        SCOPED_TRACE(bad);
        fake.clearLog();
        model.deleteJob(job({{"job_id", bad}}));
        ASSERT_TRUE(waitUntil([&] { return model.errorMessage().has_value(); }));
        EXPECT_TRUE(model.errorMessage()->startsWith(QStringLiteral("Bad identifier")));
        model.setErrorMessage(std::nullopt);
        // The condition is never met, so this simply runs for 20 ms and gives a wrongly sent
        // request time to arrive before the log is read.
        waitUntil([] { return false; }, 20ms);
        EXPECT_TRUE(fake.requestsTo("DELETE", "/api/console").isEmpty());
        // Checks every logged request as well, since a path shortened by ".." could fall outside
        // the prefix searched above.
        for (const FakeRequest &r : fake.requests())
            EXPECT_NE(r.method, "DELETE");
    }
}

class ScheduleFormTest : public BackgroundFixture {
protected:
    // Each form reports through two routes, the callback for a created schedule and the signal for
    // closing, and each route has its own counter. The fixed zone makes the offset in the body
    // independent of the machine. Both lambdas hold the fixture, so a form must not outlive it.
    std::unique_ptr<MacScheduleFormModel> form(QList<Role> roles = {})
    {
        auto m = std::make_unique<MacScheduleFormModel>(*client, std::move(roles), [this] { ++created; });
        QObject::connect(m.get(), &MacScheduleFormModel::dismissRequested, [this] { ++dismissed; });
        m->setTimeZone(QTimeZone(QByteArray("UTC+02:00")));
        return m;
    }

    int created = 0;
    int dismissed = 0;
};

TEST_F(ScheduleFormTest, CreateNeedsAnInstructionBeyondWhiteSpace)
{
    auto m = form();
    EXPECT_FALSE(m->canSubmit());
    m->setPrompt(QStringLiteral(" \n\t "));
    EXPECT_FALSE(m->canSubmit());
    m->setPrompt(QStringLiteral(" x "));
    EXPECT_TRUE(m->canSubmit());
    // One character outside the basic plane, stored as two UTF-16 units, is enough of an
    // instruction.
    m->setPrompt(QStringLiteral("\U0001F4E7"));
    EXPECT_TRUE(m->canSubmit());
}

TEST_F(ScheduleFormTest, BodyTrimsAndLeavesOutWhatIsNotGiven)
{
    auto none = form();
    none->appeared();
    none->setPrompt(QStringLiteral("  Summarise the inbox \n"));
    none->setLabel(QStringLiteral("   "));
    // Comparing the whole object also proves what is absent: no role_id without roles, no label
    // when it is only spaces, and no weekly_day for a daily run. The offset is -120 because the
    // zone is two hours ahead of UTC.
    EXPECT_EQ(none->requestBody(), QJsonObject({{"prompt", "Summarise the inbox"},
                                                {"cadence", "daily"},
                                                {"run_hour", 9},
                                                {"run_minute", 0},
                                                {"tz_offset_min", -120},
                                                {"notify_on_complete", false}}));

    // A single role needs no picker, yet the body below still names it.
    auto one = form({bg_test::role("tov-1", "Ledger")});
    one->appeared();
    EXPECT_FALSE(one->showsRolePicker());
    one->setPrompt(QStringLiteral("x"));
    one->setLabel(QStringLiteral("  Morning run "));
    one->setCadence(QStringLiteral("weekly"));
    EXPECT_TRUE(one->showsDayPicker());
    // No day has been chosen yet, so this is the default. Its index is 1 because the names start
    // with Sunday, the same count that the row texts use.
    EXPECT_EQ(MacScheduleFormModel::weekdayNames().at(one->weeklyDay()), QStringLiteral("Monday"));
    one->setTime(QTime(7, 45));
    one->setNotify(true);
    QJsonObject body = one->requestBody();
    EXPECT_EQ(body.value("role_id").toString(), QStringLiteral("tov-1"));
    EXPECT_EQ(body.value("label").toString(), QStringLiteral("Morning run"));
    // The fallback of -1 keeps a missing key from passing as a day.
    EXPECT_EQ(body.value("weekly_day").toInt(-1), 1);
    EXPECT_EQ(body.value("run_hour").toInt(), 7);
    EXPECT_EQ(body.value("run_minute").toInt(), 45);
    EXPECT_TRUE(body.value("notify_on_complete").toBool());
    // Going back to daily drops the day from the body, even though the form held one a moment ago.
    one->setCadence(QStringLiteral("daily"));
    EXPECT_FALSE(one->requestBody().contains("weekly_day"));

    auto two = form({bg_test::role("tov-1", "Ledger"), bg_test::role("tov-2", "Scout")});
    two->appeared();
    EXPECT_TRUE(two->showsRolePicker());
    // With several roles the first is already chosen, so the body has a role even if the user
    // never opens the picker.
    EXPECT_EQ(two->roleId(), QStringLiteral("tov-1"));
}

TEST_F(ScheduleFormTest, OffsetIsMinutesWestOfGreenwichAtTheMomentOfSubmitting)
{
    struct ZoneCase {
        QByteArray zone;
        int minutes;
    };
    // The sign is the reverse of the usual zone notation: it is what must be added to local time
    // to reach UTC. UTC+05:45 is 5 * 60 + 45 = 345 minutes ahead and gives -345, while UTC-05:00
    // gives 300.
    const ZoneCase cases[] = {{"UTC+02:00", -120}, {"UTC-05:00", 300}, {"UTC+05:45", -345}, {"UTC", 0}};
    auto m = form();
    m->setPrompt(QStringLiteral("x"));
    for (const ZoneCase &c : cases) {
        SCOPED_TRACE(c.zone.toStdString());
        m->setTimeZone(QTimeZone(c.zone));
        EXPECT_EQ(m->requestBody().value("tz_offset_min").toInt(), c.minutes);
    }
    // A zone with summer time gives the offset of the moment of submitting.
    m->setTimeZone(QTimeZone(QByteArray("Europe/Berlin")));
    // The body asks the clock each time it is built. Berlin is two hours ahead of UTC in July and
    // one in January, so the same form gives -120 and then -60.
    m->setClock([] { return QDateTime(QDate(2025, 7, 1), QTime(12, 0), Qt::UTC); });
    EXPECT_EQ(m->requestBody().value("tz_offset_min").toInt(), -120);
    m->setClock([] { return QDateTime(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC); });
    EXPECT_EQ(m->requestBody().value("tz_offset_min").toInt(), -60);
}

TEST_F(ScheduleFormTest, SubmitOnceThenCloseOrShowTheFailure)
{
    auto &create = fake.on("POST", "/api/console/scheduled-jobs");
    // The answer is held back until release(), which keeps the first submit in flight while the
    // second call is made.
    create.reply(FakeAnswer::json(500, R"({"error":"down"})").held());
    auto m = form();
    m->setPrompt(QStringLiteral("Do it"));
    m->submit();
    m->submit();
    EXPECT_TRUE(m->submitting());
    ASSERT_TRUE(waitUntil([&] { return create.hits() == 1; }));
    // One answer let go means one request was waiting, so the second submit sent nothing.
    EXPECT_EQ(create.release(), 1);
    ASSERT_TRUE(waitUntil([&] { return !m->submitting(); }));
    EXPECT_EQ(m->errorMessage(), QStringLiteral("Server 500: {\"error\":\"down\"}"));
    // The typed text survives a failure, so the user can try again without writing it anew, and
    // neither counter has moved.
    EXPECT_EQ(m->prompt(), QStringLiteral("Do it"));
    EXPECT_EQ(created, 0);
    EXPECT_EQ(dismissed, 0);
    m->setErrorMessage(std::nullopt);
    EXPECT_TRUE(m->canSubmit());

    // This answer is not held, so the retry runs through without a release.
    create.json(200, R"({"ok":true})");
    m->submit();
    ASSERT_TRUE(waitUntil([&] { return dismissed == 1; }));
    // The wait above ends on the close signal, so the created callback has to have run by the time
    // the form closes.
    EXPECT_EQ(created, 1);
    // Two hits in total, one for the failed attempt and one for the retry, although submit() was
    // called three times.
    EXPECT_EQ(create.hits(), 2);
}

}  // namespace
