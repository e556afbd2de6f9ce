// The chat screen as a user feels it, over long transcripts.
//
// Opening: a conversation of 100, 3,000 or 10,000 realistic messages (markdown with
// a list and a code block, about 1.7 KB each) is opened as the client opens one: the
// chat model asks the fake console for the conversation's messages and loads them;
// then the chat screen is shown and timed from its making to the end of its first
// painted frame (median of three). The process's resident memory is read after each.
//
// Streaming: a new answer in the 10,000-message chat, 2,000 chunks written on a
// fixed schedule of 200 a second for 10 s (a late tick catches up, so every run
// offers the same load). Each painted frame is measured by the main thread's CPU
// time spent since the frame before (reading the stream, updating the model, laying
// out, painting), next to the wall time the event loop was busy with it. The fake
// console runs on a thread of its own, so its work is not counted.
//
// Targets: opening 10,000 messages takes at most twice the time of opening 100;
// 150 MB of resident memory or less with 10,000 messages; while the answer streams,
// no frame's main-thread work over 16 ms, the 99th percentile at most 8 ms, and the
// main thread busy at most 25% of a core. Exits with 1 when one is missed.
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise; run it under
// a real X server too (QT_QPA_PLATFORM=xcb DISPLAY=...), where frames cost more.

#include "BenchSupport.h"

#include "base/StartupHeap.h"

#include "api/APIClient.h"
#include "session/AppState.h"
#include "chat/ChatStore.h"
#include "chatui/ChatMessageList.h"
#include "chatui/ChatView.h"
#include "records/APIMessage.h"
#include "records/Conversation.h"
#include "storage/StackmereStore.h"
#include "storage/StackmereUploader.h"
#include "support/Async.h"
#include "support/MemorySecretStore.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kStreamSeconds = 10;
constexpr int kChunksPerSecond = 200;
constexpr int kChunks = kStreamSeconds * kChunksPerSecond;

QString answerText(int i)
{
    return QStringLiteral(
               "## Step %1: what I found\n\nThe ledger for **March** balances once the two late invoices are "
               "counted. Here is the reconciliation I ran, with the figures that matter most to the close:\n\n"
               "- Opening balance: `12,480.00`, carried from the February close without changes\n"
               "- Invoices received: 37, of which two arrived after the cut-off on the 31st\n"
               "- Payments matched: 35 of 37; the two open ones are the late invoices above\n"
               "- Bank fees: 3 entries, all under the agreed monthly cap\n\n"
               "```python\nlate = []\nfor invoice in ledger.invoices(month=3):\n    if invoice.received > cutoff:\n"
               "        late.append(invoice)\ntotal = sum(i.amount for i in late)\nprint(f\"late: {len(late)}, "
               "{total:.2f}\")\n```\n\n"
               "The two late ones come to *1,920.00* together. I have not moved anything yet. If you agree, I "
               "will post them to April, add a note to the close checklist, and tell the auditors in the weekly "
               "summary so that the variance is explained before they ask. Otherwise I can leave March open "
               "for another day while the supplier confirms the dates on their side; either way the balance "
               "sheet stays consistent, and nothing reaches the general ledger without your approval.")
        .arg(i);
}

// The conversation's messages as the console serves them.
QByteArray storedMessages(int count)
{
    MessagesResponse response;
    response.messages.reserve(count);
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-30);
    for (int i = 0; i < count; ++i) {
        APIMessage m;
        m.id = QStringLiteral("msg-%1").arg(i);
        m.ts = start.addSecs(i * 30).toString(Qt::ISODateWithMs);
        if (i % 2 == 0) {
            m.role = QStringLiteral("user");
            m.content = QStringLiteral("Please reconcile March again and tell me what changed since yesterday (%1).").arg(i);
        } else {
            m.role = QStringLiteral("assistant");
            m.content = answerText(i);
        }
        response.messages.append(m);
    }
    return QJsonDocument(response.toJson()).toJson(QJsonDocument::Compact);
}

// Waits for `done` while the event loop sleeps between events, as the client's own
// loop does: a waiting loop that polls would spend the main thread's CPU itself,
// and every frame would count it. A slow timer wakes the loop to look again at
// conditions that other threads change.
bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(20);
    while (!done()) {
        if (clock.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

QByteArray event(const QJsonObject &object)
{
    return "data: " + QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n\n";
}

struct Bench {
    bench::MeteredApplication &app;
    bench::FakeOnThread server;
    APIClient client{server.url(), QSet<QString>{FakeConsole::localHost}};
    StackmereUploader uploader{&client};
    StackmereStore files{&uploader, &client};
    MemorySecretStore secrets;
    std::unique_ptr<AppState> state;

    explicit Bench(bench::MeteredApplication &application, const QList<int> &counts) : app(application)
    {
        client.setToken(QStringLiteral("bench"));
        client.timeouts().chat = std::chrono::minutes(5);
        client.timeouts().request = std::chrono::minutes(5);
        server.run([&] {
            FakeConsole &fake = server.console();
            fake.setKeepsHistory(false);
            fake.on("GET", "/api/stackmere/personal/config").json(200, R"({"customer_id":"cust","files":[]})");
            // Each body is made when asked for and let go once written: the fake's
            // memory is not the client's.
            for (int count : counts)
                fake.on("GET", "/api/console/chat/conversations/conv-" + QByteArray::number(count) + "/messages")
                    .handle([count](const FakeRequest &) { return FakeAnswer::json(200, storedMessages(count)); });
        });
        AppState::Dependencies deps;
        deps.api = &client;
        deps.secrets = &secrets;
        deps.stackmere = &files;
        state = std::make_unique<AppState>(std::move(deps));
    }

    // Opens the conversation of `count` messages as the client does and waits for
    // its history; returns the model and the milliseconds the load took.
    std::pair<std::shared_ptr<ChatViewModel>, double> load(int count)
    {
        Role role;
        role.roleId = QStringLiteral("r-%1").arg(count);
        role.name = QStringLiteral("Atlas");
        Conversation conversation;
        conversation.id = QStringLiteral("conv-%1").arg(count);
        conversation.roleId = role.roleId;
        QElapsedTimer timer;
        timer.start();
        auto vm = state->chatStore().openConversation(conversation, role);
        waitFor([&] { return !vm->isLoadingHistory() && vm->messages().size() == count; },
                  std::chrono::minutes(2));
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (vm->messages().size() != count)
            std::fprintf(stderr, "conversation of %d loaded %lld messages\n", count,
                         static_cast<long long>(vm->messages().size()));
        // The model's own follow-ups of a load (its delayed scrolls) run out first.
        QElapsedTimer quiet;
        quiet.start();
        waitFor([&] { return quiet.elapsed() > 300; }, std::chrono::seconds(5));
        return {vm, ms};
    }

    // Milliseconds from making the screen to the end of its first painted frame.
    double open(const std::shared_ptr<ChatViewModel> &vm, std::unique_ptr<ChatView> &view)
    {
        app.startMetering();
        view = std::make_unique<ChatView>(vm, *state);
        view->resize(1160, 760);
        view->show();
        waitFor([&] { return app.frameCount() > 0; }, std::chrono::seconds(30));
        app.stopMetering();
        return app.frames().empty() ? 1e9 : app.frames().front().endMs;
    }
};

void dropView(std::unique_ptr<ChatView> &view)
{
    view.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

int main(int argc, char **argv)
{
    // The allocator as the client's main sets it up.
    prepareStartupHeap();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    bench::MeteredApplication application(argc, argv);
    const QByteArray loadBefore = bench::loadAverage();
    const QList<int> counts{100, 3'000, 10'000};
    Bench b(application, QList<int>{20} + counts);

    // A first opening warms fonts, styles and caches for all.
    {
        std::unique_ptr<ChatView> view;
        b.open(b.load(20).first, view);
        dropView(view);
    }

    struct Result {
        int count;
        double loadMs;
        double openMs;
        double rss;
        int rows;
    };
    std::vector<Result> results;
    std::unique_ptr<ChatView> view;
    std::shared_ptr<ChatViewModel> last;
    for (int count : counts) {
        std::vector<double> loads, opens;
        for (int round = 0; round < 3; ++round) {
            dropView(view);
            last.reset();
            auto [vm, loadMs] = b.load(count);
            last = vm;
            loads.push_back(loadMs);
            opens.push_back(b.open(last, view));
        }
        results.push_back({count, bench::median(loads), bench::median(opens), bench::rssMB(),
                           view->messageList()->liveRowCount()});
    }

    std::printf("Chat screen, 1160 x 760, %s platform; load average %s\n", qPrintable(QGuiApplication::platformName()),
                loadBefore.constData());
    std::printf("%10s %18s %18s %10s %12s\n", "messages", "history (ms, med.)", "open (ms, med.)", "RSS (MB)",
                "row widgets");
    for (const Result &r : results)
        std::printf("%10d %18.1f %18.1f %10.1f %12d\n", r.count, r.loadMs, r.openMs, r.rss, r.rows);
    const double openRatio = results.back().openMs / results.front().openMs;
    const double rss = results.back().rss;
    std::printf("open 10,000 / open 100: %.2f (target <= 2)\n", openRatio);
    std::printf("RSS with 10,000: %.1f MB (target <= 150)\n", rss);

    // Streaming: a new turn in the 10,000-message chat.
    std::atomic<FakeStream *> opened{nullptr};
    b.server.run([&] {
        b.server.console().on("POST", "/api/chat").stream([&](FakeStream &stream) { opened = &stream; });
    });
    last->setInput(QStringLiteral("Go on"));
    last->send();
    waitFor([&] { return opened.load() != nullptr; }, std::chrono::seconds(30));
    FakeStream *stream = opened.load();
    if (!stream) {
        std::fprintf(stderr, "no stream opened\n");
        return 1;
    }
    b.server.run([&] { stream->write(event({{"run", QJsonObject{{"id", "run-bench"}}}})); });
    // Let the turn's start (the new rows, the scroll to them) settle first.
    waitFor([&] { return !last->messages().isEmpty() && last->messages().constLast().isStreaming; },
              std::chrono::seconds(30));
    QElapsedTimer settle;
    settle.start();
    waitFor([&] { return settle.elapsed() > 500; }, std::chrono::seconds(5));

    // The writer keeps a fixed schedule on the fake's thread: by t seconds, 200 t
    // chunks have gone out, whatever its ticks' lateness.
    std::atomic<int> written{0};
    QElapsedTimer schedule;
    QTimer *writer = nullptr;
    application.startMetering();
    const qint64 cpuStart = bench::threadCpuNs();
    QElapsedTimer wall;
    wall.start();
    b.server.run([&] {
        writer = new QTimer;
        writer->setTimerType(Qt::PreciseTimer);
        writer->setInterval(5);
        schedule.start();
        QObject::connect(writer, &QTimer::timeout, [&] {
            const int due = int(std::min<qint64>(kChunks, schedule.elapsed() * kChunksPerSecond / 1000 + 1));
            for (int n = written; n < due; ++n) {
                const QString chunk = QStringLiteral("word%1 and some more text, ").arg(n);
                stream->write(event({{"chunk", (n % 40 == 39) ? chunk + QStringLiteral("\n\n") : chunk}}));
            }
            written = std::max(int(written), due);
            if (due >= kChunks)
                writer->stop();
        });
        writer->start();
    });
    waitFor([&] { return written.load() >= kChunks; }, std::chrono::seconds(kStreamSeconds * 6));
    // The last chunks reach the screen within the model's flush delay.
    const qsizetype expected = [&] {
        qsizetype length = 0;
        for (int n = 0; n < kChunks; ++n)
            length += QStringLiteral("word%1 and some more text, ").arg(n).size() + (n % 40 == 39 ? 2 : 0);
        return length;
    }();
    waitFor([&] { return last->messages().constLast().text.size() >= expected; }, std::chrono::seconds(30));
    const double streamMs = double(wall.nsecsElapsed()) / 1e6;
    const double cpuMs = double(bench::threadCpuNs() - cpuStart) / 1e6;
    application.stopMetering();
    const std::vector<bench::Frame> frames = application.frames();
    const QByteArray loadAfter = bench::loadAverage();

    // The end of the answer: the formatted view replaces the live text.
    application.startMetering();
    b.server.run([&] {
        delete writer;
        stream->write(event({{"done", true}}));
        stream->finish();
    });
    waitFor([&] { return !last->isStreaming() && !last->hasRunningTurn(); }, std::chrono::seconds(30));
    settle.restart();
    waitFor([&] { return settle.elapsed() > 1500; }, std::chrono::seconds(10));
    application.stopMetering();
    double handOffMs = 0;
    for (const bench::Frame &f : application.frames())
        handOffMs = std::max(handOffMs, f.cpuMs);

    std::vector<double> cpu, busy, paint, interval;
    for (const bench::Frame &f : frames) {
        cpu.push_back(f.cpuMs);
        busy.push_back(f.busyMs);
        paint.push_back(f.paintMs);
        interval.push_back(f.intervalMs);
    }
    const double longest = bench::quantile(cpu, 1.0);
    const double p99 = bench::quantile(cpu, 0.99);
    const double share = cpuMs / streamMs;
    std::printf("streaming into the 10,000-message chat: %d chunks in %.1f s, %zu frames; load average %s\n",
                int(written), streamMs / 1000, frames.size(), loadAfter.constData());
    std::printf("  per frame (ms)             median      p99  longest\n");
    std::printf("  main-thread CPU          %8.2f %8.2f %8.2f   (target: p99 <= 8, none over 16)\n",
                bench::median(cpu), p99, longest);
    std::printf("  busy wall time           %8.2f %8.2f %8.2f\n", bench::median(busy), bench::quantile(busy, 0.99),
                bench::quantile(busy, 1.0));
    std::printf("  repaint alone (wall)     %8.2f %8.2f %8.2f\n", bench::median(paint), bench::quantile(paint, 0.99),
                bench::quantile(paint, 1.0));
    std::printf("  time between frames      %8.2f %8.2f %8.2f\n", bench::median(interval),
                bench::quantile(interval, 0.99), bench::quantile(interval, 1.0));
    std::printf("  main thread busy %.0f%% of a core (%.0f ms CPU in %.0f ms; target <= 25%%)\n", share * 100, cpuMs,
                streamMs);
    std::printf("  answer length: %lld characters; end of the answer: longest frame %.1f ms CPU\n",
                static_cast<long long>(last->messages().constLast().text.size()), handOffMs);

    const bool met = openRatio <= 2 && rss <= 150 && longest <= 16 && p99 <= 8 && share <= 0.25;
    std::printf("targets %s\n", met ? "met" : "MISSED");
    dropView(view);
    return met ? 0 : 1;
}
