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
// console runs on a thread of its own, so its work is not counted. When the answer
// ends, the formatted view takes over from the live text (once it is ready): the
// longest frame of that hand-over is counted too. Then long answers of rich
// markdown (10,000, 57,000 and 200,000 characters, three rounds each) are streamed
// and handed over the same way.
//
// Targets: opening 10,000 messages takes at most twice the time of opening 100 (or
// of 30 ms, when opening 100 takes less: a smaller baseline measures noise); 150 MB
// of resident memory or less with 10,000 messages; while an answer streams and at
// its hand-over, no frame's main-thread work over 16 ms (for the rich answers, the
// median of the three rounds); while the plain answer streams, the 99th percentile
// at most 5 ms (so that a machine loaded to twice its cores stays inside 16) and
// the main thread busy at most 25% of a core. Every figure taken over rounds prints
// its spread. Exits with 1 when one is missed.
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise; run it under
// a real X server too (QT_QPA_PLATFORM=xcb DISPLAY=...), where frames cost more.

#include "BenchSupport.h"

#include "base/StartupHeap.h"

#include "api/APIClient.h"
#include "api/APITransport.h"
#include "session/AppState.h"
#include "chat/ChatStore.h"
#include "chatui/ChatMessageList.h"
#include "chatui/ChatView.h"
#include "chatui/MessageBubble.h"
#include "chatui/StreamingText.h"
#include "records/APIMessage.h"
#include "records/Conversation.h"
#include "storage/StackmereStore.h"
#include "storage/StackmereUploader.h"
#include "fake/Async.h"
#include "fake/MemorySecretStore.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <vector>

namespace {

constexpr int kStreamSeconds = 10;
constexpr int kChunksPerSecond = 200;
constexpr int kChunks = kStreamSeconds * kChunksPerSecond;
constexpr int kRichChunksPerSecond = 200;
// A frame that costs 8 ms on an idle machine passes 16 ms on one loaded to twice its cores.
constexpr double kP99Target = 5;
// Opening is timed against the opening of 100 messages, but never against less than
// this: a ratio to a baseline of a few milliseconds measures the machine's noise.
constexpr double kOpenBaselineFloorMs = 30;

// A long answer of rich markdown, about `length` characters (whole sections): a
// heading, paragraphs with emphasis, code and links, a bullet and a numbered list,
// a table, a code block and a divider, as agents write reports.
QString richAnswer(int length)
{
    QString text;
    for (int i = 1; text.size() < length; ++i) {
        text += QStringLiteral(
                    "## %1. Account %1: what changed\n\n"
                    "The **reconciliation** of account %1 found *three* differences against the bank statement; "
                    "the largest is `INV-%1-0042`, booked twice on the 14th (see [the ledger](https://ledger.example"
                    ".com/accounts/%1) and the supplier's note). Nothing was posted yet; the figures below are what "
                    "I would change.\n\n"
                    "- Opening balance `12,480.00`, carried from the February close\n"
                    "- Duplicate booking of **1,920.00** to be reversed\n"
                    "- Bank fees: three entries under the agreed cap\n\n"
                    "1. Reverse the duplicate\n2. Post the late invoices to April\n3. Tell the auditors\n\n"
                    "| Entry | Date | Amount | Status |\n|---|---|---:|---|\n"
                    "| INV-%1-0042 | 14 Mar | 1,920.00 | duplicate |\n"
                    "| FEE-%1-7 | 20 Mar | 12.50 | ok |\n"
                    "| PAY-%1-19 | 28 Mar | 4,310.75 | **open** |\n\n"
                    "```python\nfor entry in ledger.entries(account=%1, month=3):\n"
                    "    if entry.duplicate_of:\n        reversals.append(entry.reverse())\n"
                    "print(len(reversals), sum(r.amount for r in reversals))\n```\n\n---\n\n")
                    .arg(i);
    }
    return text;
}

// An answer as the stream brings it: pieces of about 150 characters.
QStringList richChunks(const QString &answer)
{
    QStringList chunks;
    for (qsizetype at = 0; at < answer.size(); at += 150)
        chunks.append(answer.mid(at, 150));
    return chunks;
}

// One streamed turn: the frames while it streamed, and the longest at its end.
struct Turn {
    std::vector<bench::Frame> frames;
    double streamMs = 0;
    double cpuMs = 0;
    qsizetype length = 0;
    double handOffMs = 0;
};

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
            m.content = QStringLiteral("Please reconcile March again and tell me what changed since yesterday (%1).")
                            .arg(i);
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

    explicit Bench(bench::MeteredApplication &application, const QList<int> &counts)
        : app(application)
    {
        client.transport().setToken(QStringLiteral("bench"));
        client.transport().timeouts().chat = std::chrono::minutes(5);
        client.transport().timeouts().request = std::chrono::minutes(5);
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
        waitFor([&] { return !vm->isLoadingHistory() && vm->messages().size() == count; }, std::chrono::minutes(2));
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
        double openMin;
        double openMax;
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
        results.push_back({count, bench::median(loads), bench::median(opens),
                           *std::min_element(opens.begin(), opens.end()), *std::max_element(opens.begin(), opens.end()),
                           bench::rssMB(), view->messageList()->liveRowCount()});
    }

    std::printf("Chat screen, 1160 x 760, %s platform; load average %s\n", qPrintable(QGuiApplication::platformName()),
                loadBefore.constData());
    std::printf("%10s %18s %26s %10s %12s\n", "messages", "history (ms, med.)", "open (ms, med. and spread)",
                "RSS (MB)", "row widgets");
    for (const Result &r : results)
        std::printf("%10d %18.1f %10.1f (%5.1f-%5.1f) %10.1f %12d\n", r.count, r.loadMs, r.openMs, r.openMin, r.openMax,
                    r.rss, r.rows);
    const double openBaseline = std::max(results.front().openMs, kOpenBaselineFloorMs);
    const double openRatio = results.back().openMs / openBaseline;
    const bool openMet = openRatio <= 2;
    const double rss = results.back().rss;
    std::printf("open 10,000 / max(open 100, %.0f ms): %.2f (target <= 2)\n", kOpenBaselineFloorMs, openRatio);
    std::printf("RSS with 10,000: %.1f MB (target <= 150)\n", rss);

    // Streaming: new turns in the 10,000-message chat.
    std::atomic<FakeStream *> opened{nullptr};
    b.server.run(
        [&] { b.server.console().on("POST", "/api/chat").stream([&](FakeStream &stream) { opened = &stream; }); });
    const auto streamTurn = [&](const QStringList &chunks, int perSecond) {
        opened = nullptr;
        last->setInput(QStringLiteral("Go on"));
        last->send();
        Turn turn;
        waitFor([&] { return opened.load() != nullptr; }, std::chrono::seconds(30));
        FakeStream *stream = opened.load();
        if (!stream) {
            std::fprintf(stderr, "no stream opened\n");
            std::exit(1);
        }
        b.server.run([&] { stream->write(event({{"run", QJsonObject{{"id", "run-bench"}}}})); });
        // Let the turn's start (the new rows, the scroll to them) settle first.
        waitFor([&] { return !last->messages().isEmpty() && last->messages().constLast().isStreaming; },
                std::chrono::seconds(30));
        QElapsedTimer settle;
        settle.start();
        waitFor([&] { return settle.elapsed() > 500; }, std::chrono::seconds(5));

        // The writer keeps a fixed schedule on the fake's thread: by t seconds,
        // perSecond × t chunks have gone out, whatever its ticks' lateness.
        std::atomic<int> written{0};
        QElapsedTimer schedule;
        QTimer *writer = nullptr;
        const int total = int(chunks.size());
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
                const int due = int(std::min<qint64>(total, schedule.elapsed() * perSecond / 1000 + 1));
                for (int n = written; n < due; ++n)
                    stream->write(event({{"chunk", chunks.at(n)}}));
                written = std::max(int(written), due);
                if (due >= total)
                    writer->stop();
            });
            writer->start();
        });
        waitFor([&] { return written.load() >= total; }, std::chrono::seconds(total / perSecond * 6 + 30));
        // The last chunks reach the screen within the model's flush delay.
        const qsizetype expected = std::accumulate(chunks.begin(), chunks.end(), qsizetype(0),
                                                   [](qsizetype n, const QString &c) { return n + c.size(); });
        waitFor([&] { return last->messages().constLast().text.size() >= expected; }, std::chrono::seconds(30));
        turn.streamMs = double(wall.nsecsElapsed()) / 1e6;
        turn.cpuMs = double(bench::threadCpuNs() - cpuStart) / 1e6;
        application.stopMetering();
        turn.frames = application.frames();
        turn.length = last->messages().constLast().text.size();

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
        // The formatted view takes over once it is ready (0.7 s after the end at the
        // earliest): the frames until then, and a moment after, count.
        const QString answerId = last->messages().constLast().id;
        waitFor(
            [&] {
                MessageBubble *bubble = view->messageList()->bubble(answerId);
                auto *text = bubble ? bubble->findChild<StreamingText *>() : nullptr;
                return !text || !text->showsLive();
            },
            std::chrono::seconds(30));
        settle.restart();
        waitFor([&] { return settle.elapsed() > 300; }, std::chrono::seconds(10));
        application.stopMetering();
        for (const bench::Frame &f : application.frames())
            turn.handOffMs = std::max(turn.handOffMs, f.cpuMs);
        return turn;
    };

    // The plain answer: 2,000 chunks of a few words at 200 a second for 10 s.
    QStringList plainChunks;
    for (int n = 0; n < kChunks; ++n) {
        const QString chunk = QStringLiteral("word%1 and some more text, ").arg(n);
        plainChunks.append((n % 40 == 39) ? chunk + QStringLiteral("\n\n") : chunk);
    }
    const QByteArray loadStreamBefore = bench::loadAverage();
    const Turn plain = streamTurn(plainChunks, kChunksPerSecond);
    const QByteArray loadAfter = bench::loadAverage();

    std::vector<double> cpu, busy, paint, interval;
    for (const bench::Frame &f : plain.frames) {
        cpu.push_back(f.cpuMs);
        busy.push_back(f.busyMs);
        paint.push_back(f.paintMs);
        interval.push_back(f.intervalMs);
    }
    const double longest = bench::quantile(cpu, 1.0);
    const double p99 = bench::quantile(cpu, 0.99);
    const double share = plain.cpuMs / plain.streamMs;
    std::printf("streaming into the 10,000-message chat: %d chunks in %.1f s, %zu frames; load average %s / %s\n",
                kChunks, plain.streamMs / 1000, plain.frames.size(), loadStreamBefore.constData(),
                loadAfter.constData());
    std::printf("  per frame (ms)             median      p99  longest\n");
    std::printf("  main-thread CPU          %8.2f %8.2f %8.2f   (target: p99 <= %.0f, none over 16)\n",
                bench::median(cpu), p99, longest, kP99Target);
    std::printf("  busy wall time           %8.2f %8.2f %8.2f\n", bench::median(busy), bench::quantile(busy, 0.99),
                bench::quantile(busy, 1.0));
    std::printf("  repaint alone (wall)     %8.2f %8.2f %8.2f\n", bench::median(paint), bench::quantile(paint, 0.99),
                bench::quantile(paint, 1.0));
    std::printf("  time between frames      %8.2f %8.2f %8.2f\n", bench::median(interval),
                bench::quantile(interval, 0.99), bench::quantile(interval, 1.0));
    std::printf("  main thread busy %.0f%% of a core (%.0f ms CPU in %.0f ms; target <= 25%%)\n", share * 100,
                plain.cpuMs, plain.streamMs);
    std::printf("  answer length: %lld characters; end of the answer: longest frame %.1f ms CPU (target <= 16)\n",
                static_cast<long long>(plain.length), plain.handOffMs);
    bool met = openMet && rss <= 150 && longest <= 16 && p99 <= kP99Target && share <= 0.25 && plain.handOffMs <= 16;

    // Long answers of rich markdown (headings, lists, tables, code), streamed in
    // chunks of about 150 characters, then handed to the formatted view. Three
    // rounds of each; every frame of the stream and the longest frame of the
    // hand-over count against 16 ms.
    std::printf("rich markdown answers, %d chunks a second; main-thread CPU per frame (ms), rounds' spread:\n",
                kRichChunksPerSecond);
    std::printf("%10s %22s %22s %24s\n", "characters", "streaming p99", "streaming longest", "hand-over longest (med.)");
    for (int size : {10'000, 57'000, 200'000}) {
        const QStringList chunks = richChunks(richAnswer(size));
        std::vector<double> p99s, longests, handOffs;
        for (int round = 0; round < 3; ++round) {
            const Turn turn = streamTurn(chunks, kRichChunksPerSecond);
            std::vector<double> frameCpu;
            for (const bench::Frame &f : turn.frames)
                frameCpu.push_back(f.cpuMs);
            p99s.push_back(bench::quantile(frameCpu, 0.99));
            longests.push_back(bench::quantile(frameCpu, 1.0));
            handOffs.push_back(turn.handOffMs);
        }
        const auto spread = [](const std::vector<double> &v) {
            return QStringLiteral("%1 (%2-%3)")
                .arg(bench::median(v), 0, 'f', 2)
                .arg(*std::min_element(v.begin(), v.end()), 0, 'f', 2)
                .arg(*std::max_element(v.begin(), v.end()), 0, 'f', 2);
        };
        std::printf("%10d %22s %22s %24s\n", size, qPrintable(spread(p99s)), qPrintable(spread(longests)),
                    qPrintable(spread(handOffs)));
        met = met && bench::median(longests) <= 16 && bench::median(handOffs) <= 16;
    }
    std::printf("  (targets: no frame over 16 ms while streaming or at the hand-over, medians of three)\n");
    std::printf("load average at the end %s\n", bench::loadAverage().constData());

    std::printf("targets %s\n", met ? "met" : "MISSED");
    dropView(view);
    return met ? 0 : 1;
}
