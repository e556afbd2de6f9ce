// Times the client alone while one chat answer streams in: a 1 MB answer in 10,000
// chunks, which the fake console (on a thread of its own) writes ahead as fast as
// the loopback takes it, read
//   - by the bare stream reader (ChatClient::streamChat with nothing behind it), and
//   - by a chat model with its transcript list attached (as on the chat screen: each
//     flush of streamed text updates the transcript, and the list follows it), once
//     with an empty transcript and once with 3,000 earlier messages.
// Each is measured by the main thread's CPU time per chunk (the fake's work is on
// its own thread and not counted), median of fifteen rounds with the rounds' lowest
// and highest; wall time is shown too.
//
// Targets: the model at most 1.5 times the reader's CPU time per chunk, and the long
// transcript at most 1.1 times the empty one's (nothing per chunk grows with the
// transcript). Each ratio is taken within a round (the three runs of a round meet
// the same machine) and the median of the rounds' ratios counts. A round of the
// reader alone is the smallest baseline: one answer took 20-30 ms of CPU at load
// (less when idle), too little to divide by, so a round streams it four times, the
// three runs taking turns answer by answer; should a round of the reader still fall
// under 30 ms, the bench says so and fails rather than compare noise.
// Exits with 1 when one is missed.
#include "BenchSupport.h"

#include "api/APIClient.h"
#include "api/APITransport.h"
#include "api/ChatClient.h"
#include "chat/ChatStore.h"
#include "chat/ChatViewModel.h"
#include "chatui/ChatMessageList.h"
#include "storage/StackmereStore.h"
#include "storage/StackmereUploader.h"
#include "fake/Async.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kChunks = 10'000;
constexpr int kChunkLength = 100;  // characters: 1,000,000 in all
constexpr int kEarlierMessages = 3'000;
// Each round is short (a tenth of a second): enough of them that a slower stretch of
// the machine, which can outlast a few rounds, does not decide a median.
constexpr int kRounds = 15;
// Answers streamed one after another in each round of each run.
constexpr int kAnswersPerRound = 4;

QByteArray line(const QJsonObject &object)
{
    return "data: " + QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n\n";
}

// The whole answer as a server streams it, in one piece.
QByteArray answer()
{
    QByteArray all = line({{"run", QJsonObject{{"id", "run-bench"}}}});
    for (int i = 0; i < kChunks; ++i) {
        QString text = QStringLiteral("%1 ").arg(i, 6, 10, QLatin1Char('0'));
        while (text.size() < kChunkLength)
            text += QStringLiteral("lorem ipsum dolor sit amet, consectetur adipiscing elit ");
        text.truncate(kChunkLength);
        all += line({{"chunk", text}});
    }
    all += line({{"history_saved", true}});
    all += line({{"done", true}});
    return all;
}

QList<ChatMessage> earlierMessages(int count)
{
    QList<ChatMessage> messages;
    messages.reserve(count);
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-30);
    for (int i = 0; i < count; ++i) {
        ChatMessage m;
        m.id = QStringLiteral("earlier-%1").arg(i);
        m.author = i % 2 ? ChatMessage::Author::assistant : ChatMessage::Author::user;
        m.text = QStringLiteral("Earlier message %1: ").arg(i) + QString(200, QLatin1Char('x'));
        m.ts = start.addSecs(i * 60);
        messages.append(m);
    }
    return messages;
}

struct Cost {
    double cpuUs;     // main-thread CPU per chunk
    double wallUs;    // wall time per chunk
    int updates = 0;  // transcript updates of the answer
};

struct Bench {
    bench::FakeOnThread server;
    APIClient client{server.url(), QSet<QString>{FakeConsole::localHost}};
    StackmereUploader uploader{&client};
    StackmereStore files{&uploader, &client};
    ChatStore store{ChatServices{&files, &client, nullptr, {}, nullptr}};
    const QByteArray body = answer();

    Bench()
    {
        client.transport().setToken(QStringLiteral("bench"));
        client.transport().timeouts().chat = std::chrono::minutes(5);
        server.run([this] {
            server.console().setKeepsHistory(false);
            server.console().on("POST", "/api/chat").stream([this](FakeStream &stream) {
                stream.write(body);
                stream.finish();
            });
        });
    }

    Cost streamAlone()
    {
        QElapsedTimer timer;
        timer.start();
        const qint64 cpu = bench::threadCpuNs();
        int chunks = 0;
        auto read = [](AsyncStream<ChatEvent> events, int *count) -> QCoro::Task<> {
            while (const std::optional<ChatEvent> event = co_await events.next()) {
                if (event->kind == ChatEvent::Kind::chunk)
                    ++*count;
                if (event->kind == ChatEvent::Kind::done)
                    break;
            }
        };
        runSync(read(client.chat().streamChat(QStringLiteral("Go"), QStringLiteral("Go"), QStringLiteral("r1"), {}, {},
                                              QStringLiteral("s"), QStringLiteral("c"), QStringLiteral("t")),
                     &chunks),
                std::chrono::minutes(5));
        const Cost cost{double(bench::threadCpuNs() - cpu) / 1e3 / kChunks,
                        double(timer.nsecsElapsed()) / 1e3 / kChunks};
        if (chunks != kChunks)
            std::fprintf(stderr, "stream alone read %d chunks\n", chunks);
        return cost;
    }

    Cost intoModel(int earlier)
    {
        Role tovrin;
        tovrin.roleId = QStringLiteral("r1");
        tovrin.name = QStringLiteral("Bench");
        const std::shared_ptr<ChatViewModel> model = store.startNewChat(tovrin);
        model->setMessages(earlierMessages(earlier));
        model->setInput(QStringLiteral("Go"));
        // The chat screen's transcript, following the model as it does there.
        ChatMessageList list(model, nullptr, {});
        // At the size it has on the chat screen, laid out once as there (a widget never
        // shown gets no resize event, and its viewport keeps Qt's default size); then
        // hidden, so that painting stays out of the count.
        list.resize(1160, 700);
        list.show();
        QCoreApplication::processEvents();
        list.hide();
        int updates = 0;
        QObject::connect(model.get(), &ChatViewModel::messageUpdated, &list, [&] { ++updates; });
        QCoreApplication::processEvents();

        QElapsedTimer timer;
        timer.start();
        const qint64 cpu = bench::threadCpuNs();
        model->send();
        waitUntil([&] { return !model->isStreaming() && !model->hasRunningTurn(); }, std::chrono::minutes(5));
        const Cost cost{double(bench::threadCpuNs() - cpu) / 1e3 / kChunks,
                        double(timer.nsecsElapsed()) / 1e3 / kChunks, updates};
        const qsizetype length = model->messages().last().text.size();
        if (length != qsizetype(kChunks) * kChunkLength)
            std::fprintf(stderr, "the model's answer has %lld characters\n", static_cast<long long>(length));
        return cost;
    }
};

// "median [lowest-highest]" of `values`.
std::string spread(std::vector<double> values, int decimals)
{
    std::sort(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, "%.*f [%.*f-%.*f]", decimals, bench::median(values), decimals, values.front(),
                  decimals, values.back());
    return text;
}

Cost medianCost(const std::vector<Cost> &costs)
{
    std::vector<double> cpu, wall, updates;
    for (const Cost &c : costs) {
        cpu.push_back(c.cpuUs);
        wall.push_back(c.wallUs);
        updates.push_back(c.updates);
    }
    return {bench::median(cpu), bench::median(wall), int(bench::median(updates))};
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QByteArray loadBefore = bench::loadAverage();
    Bench bench;

    // One warm-up of each, then alternating rounds.
    bench.streamAlone();
    bench.intoModel(0);
    std::vector<Cost> alone, empty, long_;
    // The three runs take turns answer by answer, so that each round's runs meet the
    // same stretch of the machine.
    auto add = [](Cost &sum, const Cost &one) {
        sum.cpuUs += one.cpuUs / kAnswersPerRound;
        sum.wallUs += one.wallUs / kAnswersPerRound;
        sum.updates = std::max(sum.updates, one.updates);
    };
    for (int round = 0; round < kRounds; ++round) {
        Cost a{0, 0}, e{0, 0}, l{0, 0};
        for (int answer = 0; answer < kAnswersPerRound; ++answer) {
            add(a, bench.streamAlone());
            add(e, bench.intoModel(0));
            add(l, bench.intoModel(kEarlierMessages));
        }
        alone.push_back(a);
        empty.push_back(e);
        long_.push_back(l);
    }
    const Cost reader = medianCost(alone);
    const Cost emptyCost = medianCost(empty);
    const Cost longCost = medianCost(long_);
    std::vector<double> readerCpu, emptyCpu, longCpu, emptyRatios, longRatios, growths, readerRoundMs;
    for (int round = 0; round < kRounds; ++round) {
        readerCpu.push_back(alone[round].cpuUs);
        emptyCpu.push_back(empty[round].cpuUs);
        longCpu.push_back(long_[round].cpuUs);
        emptyRatios.push_back(empty[round].cpuUs / alone[round].cpuUs);
        longRatios.push_back(long_[round].cpuUs / alone[round].cpuUs);
        growths.push_back(long_[round].cpuUs / empty[round].cpuUs);
        readerRoundMs.push_back(alone[round].cpuUs * kChunks * kAnswersPerRound / 1e3);
    }
    const double emptyRatio = bench::median(emptyRatios);
    const double longRatio = bench::median(longRatios);
    const double growth = bench::median(growths);
    const double baselineMs = bench::median(readerRoundMs);

    std::printf("chat turn: %d characters in %d chunks, %d answers a round, median [lowest-highest] of %d rounds; "
                "load average %s (after: %s)\n",
                kChunks * kChunkLength, kChunks, kAnswersPerRound, kRounds, loadBefore.constData(),
                bench::loadAverage().constData());
    std::printf("                                  CPU us/chunk            wall us/chunk   transcript updates\n");
    std::printf("  stream reader alone             %-22s  %8.2f\n", spread(readerCpu, 2).c_str(), reader.wallUs);
    std::printf("  model, empty transcript         %-22s  %8.2f        %5d\n", spread(emptyCpu, 2).c_str(),
                emptyCost.wallUs, emptyCost.updates);
    std::printf("  model, %d earlier messages    %-22s  %8.2f        %5d\n", kEarlierMessages,
                spread(longCpu, 2).c_str(), longCost.wallUs, longCost.updates);
    std::printf("  reader's round (the baseline): %s ms CPU (at least 30)\n", spread(readerRoundMs, 1).c_str());
    std::printf("  empty transcript / reader:       %s (target <= 1.5)\n", spread(emptyRatios, 2).c_str());
    std::printf("  %d messages / reader:          %s (target <= 1.5)\n", kEarlierMessages,
                spread(longRatios, 2).c_str());
    std::printf("  %d messages / empty transcript: %s (target <= 1.1)\n", kEarlierMessages, spread(growths, 2).c_str());
    const bool met = baselineMs >= 30 && emptyRatio <= 1.5 && longRatio <= 1.5 && growth <= 1.1;
    std::printf("targets %s\n", met ? "met" : "MISSED");
    return met ? 0 : 1;
}
