// Opens the chat screen over transcripts of 100, 3,000 and 10,000 realistic
// messages (markdown with a list and a code block, a tool step on each answer;
// about 1.7 KB each) and prints the time from showing the screen to its first
// painted frame and the process's resident memory; then streams 200 chunks a second
// for 10 seconds from the fake console into the last answer of the longest chat and
// prints the longest frame (the longest stretch the event loop was busy).
//
// Targets: opening 10,000 messages takes at most twice the time of opening 100;
// 150 MB of resident memory or less with 10,000 messages; no frame over 16 ms while
// the answer streams.
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "api/APIClient.h"
#include "app/AppState.h"
#include "chat/ChatStore.h"
#include "chatui/ChatMessageList.h"
#include "chatui/ChatView.h"
#include "storage/StackmereStore.h"
#include "storage/StackmereUploader.h"
#include "support/Async.h"
#include "support/FakeConsole.h"
#include "support/MemorySecretStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kStreamSeconds = 10;
constexpr int kChunksPerSecond = 200;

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

QList<ChatMessage> transcript(int count)
{
    QList<ChatMessage> out;
    out.reserve(count);
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-30);
    for (int i = 0; i < count; ++i) {
        ChatMessage m;
        m.id = QStringLiteral("msg-%1").arg(i);
        m.ts = start.addSecs(i * 30);
        if (i % 2 == 0) {
            m.author = ChatAuthor::user;
            m.text = QStringLiteral("Please reconcile March again and tell me what changed since yesterday (%1).").arg(i);
        } else {
            m.author = ChatAuthor::assistant;
            m.text = answerText(i);
            ToolStep step;
            step.id = 1;
            step.tool = QStringLiteral("read_ledger");
            step.label = QStringLiteral("Read the March ledger");
            step.state = ToolStep::State::done;
            m.toolSteps = {step};
        }
        out.append(m);
    }
    return out;
}

double rssMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Counts paint events of the screen's widgets.
class PaintProbe : public QObject {
public:
    explicit PaintProbe(QWidget *root) : m_root(root) { qApp->installEventFilter(this); }
    ~PaintProbe() override { qApp->removeEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && (watched == m_root || m_root->isAncestorOf(static_cast<QWidget *>(watched))))
            ++paints;
        return false;
    }

private:
    QWidget *m_root;
};

struct Bench {
    FakeConsole fake;
    APIClient client{fake.url(), QSet<QString>{FakeConsole::localHost}};
    StackmereUploader uploader{&client};
    StackmereStore files{&uploader, &client};
    MemorySecretStore secrets;
    std::unique_ptr<AppState> app;

    Bench()
    {
        client.setToken(QStringLiteral("bench"));
        client.timeouts().chat = std::chrono::minutes(5);
        fake.on("GET", "/api/stackmere/personal/config").json(200, R"({"customer_id":"cust","files":[]})");
        AppState::Dependencies deps;
        deps.api = &client;
        deps.secrets = &secrets;
        deps.stackmere = &files;
        app = std::make_unique<AppState>(std::move(deps));
    }

    std::shared_ptr<ChatViewModel> model(int count)
    {
        Role role;
        role.roleId = QStringLiteral("r-%1").arg(count);
        role.name = QStringLiteral("Atlas");
        auto vm = app->chatStore().startNewChat(role);
        vm->setMessages(transcript(count));
        return vm;
    }

    // Milliseconds from show() to the end of the first painted frame.
    double open(const std::shared_ptr<ChatViewModel> &vm, std::unique_ptr<ChatView> &view)
    {
        QElapsedTimer timer;
        timer.start();
        view = std::make_unique<ChatView>(vm, *app);
        view->resize(1160, 760);
        PaintProbe probe(view.get());
        view->show();
        while (probe.paints == 0 && timer.elapsed() < 20'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
        return double(timer.nsecsElapsed()) / 1e6;
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Bench bench;

    // A first opening warms fonts, styles and caches for all.
    {
        std::unique_ptr<ChatView> view;
        bench.open(bench.model(20), view);
    }

    struct Result {
        int count;
        double openMs;
        double rss;
        int rows;
    };
    std::vector<Result> results;
    std::unique_ptr<ChatView> view;
    std::shared_ptr<ChatViewModel> last;
    for (int count : {100, 3'000, 10'000}) {
        view.reset();
        last.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::vector<double> times;
        for (int round = 0; round < 3; ++round) {
            view.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            last = bench.model(count);
            times.push_back(bench.open(last, view));
        }
        std::sort(times.begin(), times.end());
        results.push_back({count, times[1], rssMB(), view->messageList()->liveRowCount()});
    }

    std::printf("Chat screen, 1160 x 760, %s platform\n", qPrintable(QGuiApplication::platformName()));
    std::printf("%10s %16s %12s %10s\n", "messages", "open (ms, med.)", "RSS (MB)", "row widgets");
    for (const Result &r : results)
        std::printf("%10d %16.1f %12.1f %10d\n", r.count, r.openMs, r.rss, r.rows);
    const double ratio = results.back().openMs / results.front().openMs;
    std::printf("open 10,000 / open 100: %.2f (target <= 2)\n", ratio);
    std::printf("RSS with 10,000: %.1f MB (target <= 150)\n", results.back().rss);

    // Streaming: a new turn in the 10,000-message chat, 200 chunks a second for 10 s.
    QList<FakeStream *> opened;
    bench.fake.on("POST", "/api/chat").stream([&](FakeStream &stream) { opened.append(&stream); });
    last->setInput(QStringLiteral("Go on"));
    last->send();
    waitUntil([&] { return !opened.isEmpty(); }, std::chrono::seconds(20));
    FakeStream *stream = opened.value(0);
    if (!stream) {
        std::fprintf(stderr, "no stream opened\n");
        return 1;
    }
    stream->write("data: " + QJsonDocument(QJsonObject{{"run", QJsonObject{{"id", "run-bench"}}}}).toJson(QJsonDocument::Compact)
                  + "\n\n");

    PaintProbe paints(view.get());
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = clock.nsecsElapsed();
    qint64 longest = 0;
    std::vector<qint64> gaps;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 gap = now - lastTick;
        lastTick = now;
        gaps.push_back(gap);
        longest = std::max(longest, gap);
    });
    int written = 0;
    QTimer writer;
    writer.setTimerType(Qt::PreciseTimer);
    writer.setInterval(1000 / kChunksPerSecond);
    QObject::connect(&writer, &QTimer::timeout, [&] {
        const QString chunk = QStringLiteral("word%1 and some more text, ").arg(written);
        const QString text = (written % 40 == 39) ? chunk + QStringLiteral("\n\n") : chunk;
        stream->write("data: " + QJsonDocument(QJsonObject{{"chunk", text}}).toJson(QJsonDocument::Compact) + "\n\n");
        ++written;
    });
    ticker.start();
    writer.start();
    const qint64 streamStart = clock.elapsed();
    while (clock.elapsed() - streamStart < kStreamSeconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    writer.stop();
    ticker.stop();
    stream->write("data: {\"done\":true}\n\n");
    stream->finish();
    waitUntil([&] { return !last->isStreaming() && !last->hasRunningTurn(); }, std::chrono::seconds(20));

    std::sort(gaps.begin(), gaps.end());
    const double p99 = gaps.empty() ? 0 : double(gaps[gaps.size() * 99 / 100]) / 1e6;
    std::printf("streaming into the 10,000-message chat: %d chunks in %d s, %d paints\n", written, kStreamSeconds,
                paints.paints);
    std::printf("longest frame: %.1f ms, 99th percentile %.1f ms (target: none over 16 ms)\n", double(longest) / 1e6,
                p99);
    std::printf("answer length: %lld characters\n", static_cast<long long>(last->messages().constLast().text.size()));
    view.reset();
    return 0;
}
