// Uploads one file as a user's upload takes it: dropped on the storage window (its
// view model) from a folder of the user's, staged once into the staging folder, then
// begin, presigned part PUTs two at a time, sealing, until the upload is published;
// and, against the same server in the same run, as one plain PUT of the client's and
// as curl's PUT of the same file (the limit line: what a plain socket writer reaches
// on this machine and sink). Prints the throughputs, the ratios, their spread over
// the rounds, the CPU time the client and curl spent on the file, the staging
// copy's share of the multipart time, how far this process's resident memory rose
// and how many bytes it wrote to disk while the multipart upload ran.
//
// Targets (exit status 2 on a miss): multipart, staging copy included, >= 0.7 of
// curl and >= 0.8 of the plain PUT (medians of the rounds' ratios), peak RSS growth
// <= 64 MiB, bytes written <= 1.1 x the file size.
//
//   build/upload-bench [--size-mib 256] [--rounds 6] [--curl /path/to/curl]
//
// The server is the fake console in a child process on loopback, so that its own
// buffers do not count against this process's memory.

#include "api/APIClient.h"
#include "api/APITransport.h"
#include "base/Paths.h"
#include "chat/ChatStore.h"
#include "session/AppState.h"
#include "storage/StackmereStore.h"
#include "storage/StackmereUploader.h"
#include "storageui/StackmereViewModel.h"
#include "fake/FakeConsole.h"
#include "fake/MemorySecretStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>

#include <optional>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1'048'576;
const QString kUploadId = QStringLiteral("bench-upload");
const QByteArray kPlainTarget = "/store/plain/bench.bin?X-Sig-Signature=plain";
const QByteArray kWarmUpTarget = "/store/plain/warm-up.bin?X-Sig-Signature=warm";
const QByteArray kCurlTarget = "/store/plain/curl.bin?X-Sig-Signature=curl";
constexpr qint64 kWarmUpSize = 64 * MiB;

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QJsonObject receipt(const QString &state)
{
    return QJsonObject{{"upload_id", kUploadId}, {"state", state}, {"bucket", "bench"}, {"key", "role/bench.bin"}};
}

// ---- the server side (child process)

int serve(qint64 size)
{
    FakeConsole fake;
    // No geometry in the begin answer: the client's default part size applies.
    fake.on("POST", "/api/stackmere/personal/upload/begin").json(200, compact(receipt("uploading")));
    const qint64 parts = (size + StackmereUploader::defaultPartSize - 1) / StackmereUploader::defaultPartSize;
    QJsonObject urls;
    for (qint64 n = 1; n <= parts; ++n)
        urls.insert(QString::number(n), fake.presignedPart(int(n), kUploadId).url().toString(QUrl::FullyEncoded));
    fake.on("POST", "/api/stackmere/personal/upload/part-urls").handle([urls](const FakeRequest &request) {
        QJsonObject asked;
        for (const QJsonValue &v : request.json().value("parts").toArray())
            asked.insert(QString::number(v.toInteger()), urls.value(QString::number(v.toInteger())));
        return FakeAnswer::json(200, compact(QJsonObject{{"urls", asked}}));
    });
    QJsonObject published = receipt("published");
    published.insert("ok", true);
    published.insert("file_id", QString(64, QLatin1Char('b')));
    fake.on("POST", "/api/stackmere/personal/upload/complete").json(200, compact(published));
    // The single PUT is answered like a part: its ETag is the body's digest too.
    for (const QByteArray &target : {kPlainTarget, kWarmUpTarget, kCurlTarget}) {
        fake.on("PUT", target).handle([](const FakeRequest &request) {
            return FakeAnswer(200).header("ETag", FakePresignedPart::etagFor(request.body));
        });
    }

    QTextStream(stdout) << "PORT " << fake.port(FakeConsole::Scheme::http) << Qt::endl;
    return QCoreApplication::exec();
}

// ---- the client side

qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').front().toLongLong();
    }
    return -1;
}

// Bytes this process has caused to be written to storage so far (/proc/self/io).
qint64 writtenBytes()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("write_bytes:"))
            return line.mid(12).trimmed().toLongLong();
    }
    return -1;
}

// The 1, 5 and 15 minute load averages, as the system reports them.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Resets the kernel's peak-resident mark of this process to what is resident now.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// CPU time (user and system) of this process, or of its ended children, in seconds.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Measured {
    double seconds = 0;
    double cpu = 0;  // of the whole process, every thread
    qint64 peakGrowthKiB = 0;
    qint64 written = 0;
    bool ok = false;
};

// Runs `work` and measures its time and the rise of peak resident memory.
template<typename Work>
Measured measure(Work work)
{
    Measured m;
    const qint64 before = statusKiB("VmRSS:");
    resetPeak();
    const qint64 writtenBefore = writtenBytes();
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    m.ok = work();
    m.seconds = double(timer.nsecsElapsed()) / 1e9;
    m.cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    m.peakGrowthKiB = statusKiB("VmHWM:") - before;
    m.written = writtenBytes() - writtenBefore;
    return m;
}

bool writeTestFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray chunk(MiB, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += chunk.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        if (file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - written)) < 0)
            return false;
    }
    // On disk before anything is timed: write-back must not compete with the uploads.
    return file.flush() && ::fsync(file.handle()) == 0;
}

// A fresh fake console in a child process; none when it did not start.
std::optional<QUrl> startServer(QProcess &server, qint64 size)
{
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--serve"), QStringLiteral("--size-bytes"), QString::number(size)});
    if (!server.waitForStarted(10'000))
        return std::nullopt;
    while (!server.canReadLine()) {
        if (!server.waitForReadyRead(10'000))
            return std::nullopt;
    }
    const QByteArray line = server.readLine().trimmed();
    if (!line.startsWith("PORT "))
        return std::nullopt;
    return QUrl(QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(line.mid(5)));
}

void stopServer(QProcess &server)
{
    server.kill();
    server.waitForFinished(10'000);
}

// One PUT of the whole file, streamed from disk by the client's own transfer.
bool put(APIClient &client, const QUrl &url, const QString &file)
{
    APITransport::Request request;
    request.request = QNetworkRequest(url);
    request.method = "PUT";
    request.bodyFile = file;
    const APITransport::Answer answer = QCoro::waitFor(
        client.transport().transfer(client.transport().smSession(), request, {}));
    return answer.status == 200;
}

struct CurlRun {
    double seconds = 0;  // its own transfer time, without its start-up
    double cpu = 0;      // its CPU time, start-up included
};

// curl's PUT of the whole file to `url`; none when it failed. No "Expect:
// 100-continue" wait, as the client sends none either.
std::optional<CurlRun> curlPut(const QString &curl, const QUrl &url, const QString &file)
{
    // Only curl ends while it runs: the server of the round is stopped later.
    const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(curl, {QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--fail"),
                         QStringLiteral("--http1.1"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                         QStringLiteral("-H"), QStringLiteral("Expect:"), QStringLiteral("-T"), file,
                         QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                         QStringLiteral("%{time_total}"), url.toString(QUrl::FullyEncoded)});
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    bool ok = false;
    const double seconds = QString::fromLatin1(process.readAllStandardOutput()).trimmed().toDouble(&ok);
    if (!ok || seconds <= 0)
        return std::nullopt;
    return CurlRun{seconds, cpuSeconds(RUSAGE_CHILDREN) - childrenBefore};
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype mid = values.size() / 2;
    return values.size() % 2 ? values.at(mid) : (values.at(mid - 1) + values.at(mid)) / 2;
}

// "median (min-max)" of the rounds' figures.
QString spread(const QList<double> &values, int decimals)
{
    if (values.isEmpty())
        return QStringLiteral("-");
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return QStringLiteral("%1 (%2-%3)")
        .arg(median(values), 0, 'f', decimals)
        .arg(*low, 0, 'f', decimals)
        .arg(*high, 0, 'f', decimals);
}

int runBench(qint64 size, int rounds, const QString &curl)
{
    QTextStream out(stdout);
    // The user's file lies outside the staging folder, as a picked or dropped file
    // does: the storage window stages its one copy of it.
    QTemporaryDir userFolder;
    const QString folder = userFolder.path();
    if (!userFolder.isValid() || StackmereUploader::liesInside(folder, StackmereUploader::stagingRoot())) {
        out << "no folder outside the staging folder for the test file" << Qt::endl;
        return 1;
    }
    const QString path = folder + QStringLiteral("/bench.bin");
    const QString warmUp = folder + QStringLiteral("/warm-up.bin");
    if (!writeTestFile(path, size) || !writeTestFile(warmUp, std::min(size, kWarmUpSize))) {
        out << "could not write the test file" << Qt::endl;
        return 1;
    }
    if (writtenBytes() < 0) {
        out << "/proc/self/io can't be read: the bytes written can't be measured" << Qt::endl;
        return 1;
    }
    QTemporaryDir records;

    QList<double> multipart, plain, viaCurl, ratios, curlRatios, stagingShares, multipartCpu, curlCpu;
    qint64 worstGrowthKiB = 0, worstPlainGrowthKiB = 0, mostWritten = 0;
    for (int round = 0; round < rounds; ++round) {
        QProcess server;
        const std::optional<QUrl> base = startServer(server, size);
        if (!base) {
            out << "the fake console did not start" << Qt::endl;
            return 1;
        }
        APIClient client(*base, QSet<QString>{});
        client.transport().setToken(QStringLiteral("bench"));
        // Signed in, with a Tovrin selected: the storage window takes the drop.
        StackmereUploader uploader(&client);
        uploader.setApplicationSupportFolder(records.path());
        StackmereStore store(&uploader, &client);
        MemorySecretStore secrets;
        AppState::Dependencies dependencies;
        dependencies.api = &client;
        dependencies.secrets = &secrets;
        dependencies.stackmere = &store;
        AppState app(std::move(dependencies));
        store.bind(QStringLiteral("bench"), QStringLiteral("bench"));
        Role tovrin;
        tovrin.roleId = QStringLiteral("role");
        tovrin.name = QStringLiteral("Bench");
        app.setRoles({tovrin});
        app.chatStore().setSelectedRoleId(tovrin.roleId);
        StackmereViewModel window(app);

        // When the staged copy was done and the parts began (seconds from the drop).
        double stagedAfter = 0;
        auto multipartUpload = [&] {
            const qsizetype before = uploader.jobs().size();
            QElapsedTimer sinceDrop;
            sinceDrop.start();
            stagedAfter = 0;
            auto ended = [&] {
                if (window.failure())
                    return true;  // not staged: said so, nothing enqueued
                if (uploader.jobs().size() <= before)
                    return false;
                const StackmereUploader::JobState state = uploader.jobs().last().state;
                return state == StackmereUploader::JobState::published || state == StackmereUploader::JobState::failed
                       || state == StackmereUploader::JobState::interrupted;
            };
            if (!window.handleDrop({QUrl::fromLocalFile(path)}))
                return false;
            QEventLoop loop;
            QObject::connect(&uploader, &StackmereUploader::jobsChanged, &loop, [&] {
                if (stagedAfter == 0 && uploader.jobs().size() > before
                    && uploader.jobs().last().state != StackmereUploader::JobState::preparing)
                    stagedAfter = double(sinceDrop.nsecsElapsed()) / 1e9;
                if (ended())
                    loop.quit();
            });
            QObject::connect(&window, &StackmereViewModel::uploadsChanged, &loop, [&] {
                if (ended())
                    loop.quit();
            });
            if (!ended())
                loop.exec();
            return !window.failure() && uploader.jobs().size() > before
                   && uploader.jobs().last().state == StackmereUploader::JobState::published;
        };
        auto plainPut = [&] { return put(client, base->resolved(QUrl::fromEncoded(kPlainTarget)), path); };
        // A fresh server is slow on its first large body; one untimed PUT warms it up.
        if (!put(client, base->resolved(QUrl::fromEncoded(kWarmUpTarget)), warmUp)) {
            out << "the warm-up upload failed" << Qt::endl;
            return 1;
        }
        // Rotating which goes first, so that none always meets a warmer machine.
        Measured parts, single;
        std::optional<CurlRun> curlRun;
        auto runCurl = [&] { curlRun = curlPut(curl, base->resolved(QUrl::fromEncoded(kCurlTarget)), path); };
        switch (round % 3) {
        case 0:
            parts = measure(multipartUpload);
            runCurl();
            single = measure(plainPut);
            break;
        case 1:
            runCurl();
            single = measure(plainPut);
            parts = measure(multipartUpload);
            break;
        default:
            single = measure(plainPut);
            parts = measure(multipartUpload);
            runCurl();
            break;
        }
        stopServer(server);
        if (!parts.ok || !single.ok || !curlRun) {
            out << "an upload failed (multipart " << parts.ok << ", plain " << single.ok << ", curl " << bool(curlRun)
                << ")" << Qt::endl;
            return 1;
        }
        multipart.append(double(size) / MiB / parts.seconds);
        plain.append(double(size) / MiB / single.seconds);
        viaCurl.append(double(size) / MiB / curlRun->seconds);
        multipartCpu.append(parts.cpu * 1000);
        curlCpu.append(curlRun->cpu * 1000);
        ratios.append(plain.last() > 0 ? multipart.last() / plain.last() : 0);
        curlRatios.append(multipart.last() / viaCurl.last());
        stagingShares.append(stagedAfter / parts.seconds);
        worstGrowthKiB = std::max(worstGrowthKiB, parts.peakGrowthKiB);
        mostWritten = std::max(mostWritten, parts.written);
        worstPlainGrowthKiB = std::max(worstPlainGrowthKiB, single.peakGrowthKiB);
        out << QStringLiteral("round %1: multipart %2 MiB/s, plain PUT %3 MiB/s, curl %4 MiB/s, peak RSS growth "
                              "%5 MiB, written %6 MiB, staging copy %7 of the multipart's time\n")
                   .arg(round + 1)
                   .arg(multipart.last(), 0, 'f', 1)
                   .arg(plain.last(), 0, 'f', 1)
                   .arg(viaCurl.last(), 0, 'f', 1)
                   .arg(double(parts.peakGrowthKiB) / 1024, 0, 'f', 1)
                   .arg(double(parts.written) / MiB, 0, 'f', 1)
                   .arg(stagingShares.last(), 0, 'f', 2);
    }
    QFile::remove(path);
    QFile::remove(warmUp);

    const double ratio = median(ratios);
    const double curlRatio = median(curlRatios);
    const double growthMiB = double(worstGrowthKiB) / 1024;
    out << QStringLiteral("file: %1 MiB in %2 MiB parts, %3 rounds (medians, min-max of the rounds), load %4\n")
               .arg(size / MiB)
               .arg(StackmereUploader::defaultPartSize / MiB)
               .arg(rounds)
               .arg(loadAverage());
    out << QStringLiteral("multipart upload:  %1 MiB/s (from the drop: staging copy included)\n")
               .arg(spread(multipart, 1));
    out << QStringLiteral("plain PUT:         %1 MiB/s\n").arg(spread(plain, 1));
    out << QStringLiteral("curl PUT (limit):  %1 MiB/s\n").arg(spread(viaCurl, 1));
    out << QStringLiteral("multipart / curl:  %1 (target >= 0.70)\n").arg(spread(curlRatios, 2));
    out << QStringLiteral("CPU for the file:  multipart %1 ms (every thread, staging copy included), curl %2 ms\n")
               .arg(spread(multipartCpu, 0), spread(curlCpu, 0));
    out << QStringLiteral("staging copy:      %1 of the multipart's time\n").arg(spread(stagingShares, 2));
    out << QStringLiteral("multipart / plain: %1 (target >= 0.80)\n").arg(spread(ratios, 2));
    out << QStringLiteral("peak RSS growth during the multipart upload: %1 MiB (target <= 64 MiB; plain PUT %2 MiB)\n")
               .arg(growthMiB, 0, 'f', 1)
               .arg(double(worstPlainGrowthKiB) / 1024, 0, 'f', 1);
    const double writtenRatio = double(mostWritten) / double(size);
    out << QStringLiteral("written to disk during the multipart upload: %1 MiB for a %2 MiB file, %3 x "
                          "(most of the rounds; target <= 1.10)\n")
               .arg(double(mostWritten) / MiB, 0, 'f', 1)
               .arg(size / MiB)
               .arg(writtenRatio, 0, 'f', 2);
    out.flush();
    const bool met = curlRatio >= 0.7 && ratio >= 0.8 && growthMiB <= 64 && writtenRatio <= 1.1;
    if (!met)
        out << "MISSED a target" << Qt::endl;
    return met ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv)
{
    // Never the user's own folders: a private home for the staging and records folders.
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", QDir(home.path()).filePath(QStringLiteral("cache")).toUtf8());
    qputenv("XDG_DATA_HOME", QDir(home.path()).filePath(QStringLiteral("data")).toUtf8());

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QCoreApplication::setApplicationName(QStringLiteral("KestrovaUploadBench"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Multipart upload against a plain PUT, over loopback."));
    parser.addHelpOption();
    const QCommandLineOption sizeOption(QStringLiteral("size-mib"), QStringLiteral("File size in MiB (256)."),
                                        QStringLiteral("mib"), QStringLiteral("256"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("Rounds to run (6)."),
                                          QStringLiteral("n"), QStringLiteral("6"));
    const QCommandLineOption serveOption(QStringLiteral("serve"), QStringLiteral("Run as the fake server."));
    const QCommandLineOption bytesOption(QStringLiteral("size-bytes"), QStringLiteral("File size in bytes."),
                                         QStringLiteral("bytes"));
    const QCommandLineOption curlOption(QStringLiteral("curl"), QStringLiteral("The curl to measure the limit with."),
                                        QStringLiteral("path"), QStringLiteral("curl"));
    parser.addOptions({sizeOption, roundsOption, serveOption, bytesOption, curlOption});
    parser.process(app);

    if (parser.isSet(serveOption))
        return serve(parser.value(bytesOption).toLongLong());
    const qint64 size = parser.value(sizeOption).toLongLong() * MiB;
    const int rounds = std::max(1, parser.value(roundsOption).toInt());
    if (size <= 0) {
        std::fprintf(stderr, "--size-mib must be positive\n");
        return 1;
    }
    const QString curl = QStandardPaths::findExecutable(parser.value(curlOption));
    if (curl.isEmpty()) {
        std::fprintf(stderr, "curl was not found: it measures the limit the upload is held to\n");
        return 1;
    }
    return runBench(size, rounds, curl);
}
