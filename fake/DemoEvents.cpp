// The events stream, notifications and the news that keeps coming.
#include "fake/DemoService.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

namespace demo {

// The ids end in the last four characters of the customer id, so an id ending in 9f3a gives
// n-201-9f3a. The Tovrins must be made first, since both entries name one. The offsets, ten
// minutes and 25 hours ago, keep the list newest first.
void DemoService::seedNotifications(Account &a)
{
    a.notifications = QJsonArray{
        QJsonObject{{"id", "n-201-" + a.customerId.right(4)},
                    {"title", tovrinAt(a, 0).name + " needs your approval"},
                    {"body", "Two invoices from Hartwell Supply are ready to pay."},
                    {"type", "approval"},
                    {"priority", "high"},
                    {"created_at", now(-600)}},
        QJsonObject{{"id", "n-200-" + a.customerId.right(4)},
                    {"title", "Weekly pipeline summary is ready"},
                    {"body", tovrinAt(a, 2).name + " finished the summary you scheduled."},
                    {"type", "task_complete"},
                    {"created_at", now(-90000)}},
    };
}

QByteArray DemoService::activityEvent(const Account &a)
{
    QJsonArray list;
    // The counts start at zero so that each key is sent even when no task has that status.
    QJsonObject counts{{"approval_required", 0}, {"error", 0},    {"running", 0},
                       {"waiting", 0},           {"complete", 0}, {"cancelled", 0}};
    for (const Task &t : a.tasks) {
        list.append(QJsonObject{{"id", t.id}, {"status", t.status}, {"task", t.label}, {"updated_at", t.updatedAt}});
        // A status without a key in counts stays in the list but is not counted. Two running tasks
        // and one input_required give running 2 and waiting 1.
        const QString key = t.status == "input_required" ? QStringLiteral("waiting") : t.status;
        if (counts.contains(key))
            counts.insert(key, counts.value(key).toInt() + 1);
    }
    return "event: subagents\ndata: " + compact(QJsonObject{{"subagents", list}, {"counts", counts}}) + "\n\n";
}

void DemoService::broadcast(Account &a, const QByteArray &bytes)
{
    // A QPointer turns null when its stream is deleted; those go first because the loop
    // dereferences without a null check.
    a.eventStreams.removeAll(nullptr);
    for (const QPointer<FakeStream> &stream : std::as_const(a.eventStreams))
        if (!stream->isFinished() && !stream->clientClosed())
            stream->write(bytes);
}

void DemoService::addNotification(Account &a, const QString &title, const QString &body, const QString &type)
{
    a.notifications.prepend(
        QJsonObject{{"id", "n-" + shortId()}, {"title", title}, {"body", body}, {"type", type}, {"created_at", now()}});
    // A few dozen are plenty for a trial.
    while (a.notifications.size() > 40)
        a.notifications.removeLast();
}

void DemoService::addNews(Account &a)
{
    static const QList<std::pair<QString, QString>> news = {
        {QStringLiteral("Scout spotted a price change"),
         QStringLiteral("Northwind Labs cut their Team plan to $39 a seat.")},
        {QStringLiteral("A file was shared with you"), QStringLiteral("Q2 forecast.xlsx, shared by Dana.")},
        {QStringLiteral("Ledger filed 4 receipts"), QStringLiteral("March receipts are in the Finance folder.")},
    };
    // The count is kept per account and wraps round: 0, 1, 2, then 0 again. Nothing is written to
    // the event streams here; the entry shows at the next GET /api/notifications.
    const auto &[title, body] = news.at(a.newsCount++ % news.size());
    addNotification(a, title, body, QStringLiteral("info"));
}

void DemoService::scriptEventRoutes()
{
    // --- events and notifications
    m_console.on("GET", "/api/events").stream([this](FakeStream &stream) {
        // authed() wraps handlers that return an answer, so this streaming one checks the token
        // itself.
        Account *a = accountOf(stream.request());
        if (!a) {
            stream.begin(401, {{"Content-Type", "application/json"}});
            stream.write(R"({"error":"unauthorized"})");
            stream.finish();
            return;
        }
        // The current tasks go out before the stream joins the list, so broadcasts follow this
        // first state.
        stream.write(": connected\n\n" + activityEvent(*a));
        a->eventStreams.append(&stream);
    });
    // The stream is registered without route(), so its key is added by hand; otherwise scriptFor
    // would take the path for an unscripted one.
    m_scripted.insert("GET /api/events");
    // Newest first; "since" is not applied, as the client de-duplicates.
    route("GET", "/api/notifications", authed([](Account &a, const FakeRequest &) {
              return ok({{"notifications", a.notifications}});
          }));
}

}  // namespace demo
