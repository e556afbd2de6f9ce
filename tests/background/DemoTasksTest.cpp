// A task's detail over the demo console that tries the client by hand: what it
// shows follows the server's answers after the user acts.

#include "BackgroundFixture.h"

#include "api/APITransport.h"
#include "api/AccountClient.h"
#include "api/BackgroundClient.h"
#include "background/MacSubagentDetailModel.h"
#include "background/MacSubagentDetailView.h"
#include "fake/DemoConsole.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

DemoConsole::Options quietDemo()
{
    DemoConsole::Options o;
    o.live = false;
    o.answerPaceMs = 1;
    o.tovrins = 3;
    return o;
}

// A task without work or without events gives an empty list, and an event without a label gives an
// empty string. The list therefore has one entry per event, which the count comparison after the
// approval relies on.
QStringList eventLabels(const Subagent &task)
{
    QStringList labels;
    if (task.work && task.work->events)
        for (const SubagentEvent &e : *task.work->events)
            labels.append(e.label.value_or(QString()));
    return labels;
}

}  // namespace

TEST(DemoTasksTest, AnApprovedTaskMovesOnAndNoActivityReadsAsARawStatus)
{
    DemoConsole demo(quietDemo());
    APIClient client(demo.url(), QSet<QString>{FakeConsole::localHost, FakeConsole::loopbackHost});
    const QString email = QStringLiteral("ana.example@northwind.example");
    ASSERT_TRUE(runSync(client.account().login(email, false)).response.success);
    // The login has to succeed first; the token that the code check returns then goes to the
    // transport before the fetches below run.
    client.transport().setToken(runSync(client.account().verifyTwoFactor(email, QStringLiteral("123456"))));

    // Every task's activity reads as words, not as the status it was made from.
    for (const Subagent &listed : runSync(client.background().fetchSubagents()).subagents) {
        const Subagent task = runSync(client.background().fetchSubagentDetail(listed.id)).subagent;
        for (const QString &label : eventLabels(task)) {
            SCOPED_TRACE(label.toStdString());
            EXPECT_FALSE(label.contains(QLatin1Char('_')));
            EXPECT_FALSE(label.startsWith(QStringLiteral("Status:")));
        }
    }

    // The task waiting for approval, approved in its detail.
    MacSubagentDetailView view(client, QStringLiteral("sa-1001"), std::nullopt, {});
    view.resize(480, 700);
    view.show();
    // Both conditions matter: the checks below dereference sub(), and they read the stage once the
    // load has settled.
    ASSERT_TRUE(waitUntil([&] { return view.model().sub().has_value() && !view.model().loading(); }));
    auto *stage = view.findChild<QLabel *>(QStringLiteral("detailStage"));
    ASSERT_TRUE(stage);
    EXPECT_EQ(stage->text(), QStringLiteral("Awaiting Approval"));
    // Counted before the click, because the model's task changes once the approval is answered.
    const qsizetype before = eventLabels(*view.model().sub()).size();

    QTest::mouseClick(view.findChild<QPushButton *>(QStringLiteral("approveButton")), Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&] { return !view.model().busy() && view.model().sub()->status == QStringLiteral("running"); }));
    // The label found before the click is read again here, so the view has to update that same
    // widget rather than build a new one.
    EXPECT_NE(stage->text(), QStringLiteral("Awaiting Approval"));
    EXPECT_EQ(stage->text(), QStringLiteral("Carrying Out Approved Steps"));
    const QStringList after = eventLabels(*view.model().sub());
    // Approving adds exactly one event and puts it at the end: with n events before, the list
    // holds n + 1 after.
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.constLast(), QStringLiteral("You approved it"));
}
