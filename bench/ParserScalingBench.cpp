// Whether the parsers of outside input stay linear: each shape of input (hostile
// ones and a normal answer) is timed at a base size and at 16 times it, and the
// time per byte at 16 times may be at most 1.5 times that at the base size.
// Markdown goes through what MarkdownView::setText runs for a text (the blocks,
// then the inline text of each block with its bare addresses linked); heads and
// bodies go through the framed reply's parser, stream lines through the line reader.
// Times are the main thread's CPU time, the lowest of several rounds at each size.
//
//     build/bench/parser-scaling [--base BYTES] [--only TEXT]   (64 KiB unless given)
//
// Exits 1 when a shape misses the target.
#include "api/FramedHttpReply.h"
#include "api/SSELineDelegate.h"
#include "ui/LinkDetector.h"
#include "ui/MarkdownView.h"

#include <QApplication>
#include <QFile>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include <time.h>

namespace {

constexpr double kTarget = 1.5;
constexpr int kScale = 16;

// `unit` repeated to `bytes` (whole units).
QString repeated(const QString &unit, qsizetype bytes, const QString &before = {}, const QString &after = {})
{
    QString text = before;
    text.reserve(bytes + unit.size() + after.size());
    while (text.size() + unit.size() <= bytes)
        text += unit;
    return text + after;
}

// Everything setText parses for a text.
qsizetype markdown(const QString &text)
{
    qsizetype runs = 0;
    for (const MDBlock &block : MarkdownView::parseBlocks(text))
        if (!block.text.isEmpty())
            runs += MarkdownView::inlineText(block.text).size();
    return runs;
}

qsizetype head(const QByteArray &bytes)
{
    // As a connection delivers it: in pieces of 16 KiB.
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < bytes.size(); at += 16 * 1024)
        pieces.append(bytes.mid(at, 16 * 1024));
    const FramedHttpReply::Framing framing = FramedHttpReply::frame("GET", pieces);
    return framing.headers.size() + framing.body.size();
}

qsizetype lines(const QByteArray &bytes)
{
    qsizetype count = 0;
    SSELineDelegate reader([&](const QString &) { ++count; });
    for (qsizetype at = 0; at < bytes.size(); at += 7)
        reader.didReceiveData(bytes.mid(at, 7));
    reader.didComplete();
    return count;
}

struct Shape {
    const char *name;
    std::function<QByteArray(qsizetype)> make;  // an input of about that many bytes
    std::function<qsizetype(const QByteArray &)> parse;
};

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

std::function<qsizetype(const QByteArray &)> markdownOf()
{
    return [](const QByteArray &bytes) { return markdown(QString::fromUtf8(bytes)); };
}

const QString kAnswer = QStringLiteral(
    "## Summary\n\nThe **quarterly report** is ready; see [the draft](https://example.com/drafts/q3 \"Q3\") "
    "and the notes at https://example.com/notes. A few *points*:\n\n- revenue grew by `12 %`\n"
    "- costs stayed ~flat~\n1. read it\n2. sign it\n\n| Item | Value |\n|---|---:|\n| a | 1 |\n| b | 2 |\n\n"
    "```\nlet x = 1; // *not* emphasis\n```\n\n---\n\n");

QList<Shape> shapes()
{
    return {
        {"normal answer", [](qsizetype n) { return utf8(repeated(kAnswer, n)); }, markdownOf()},
        {"unclosed link destinations [a](", [](qsizetype n) { return utf8(repeated(QStringLiteral("[a]("), n)); },
         markdownOf()},
        {"unclosed link titles [a](b (", [](qsizetype n) { return utf8(repeated(QStringLiteral("[a](b ("), n)); },
         markdownOf()},
        {"titles closed late [a](b ( ... )x",
         [](qsizetype n) { return utf8(repeated(QStringLiteral("[a](b ("), n, {}, QStringLiteral(")x"))); },
         markdownOf()},
        {"nested brackets without links",
         [](qsizetype n) { return utf8(repeated(QStringLiteral("["), n / 2) + repeated(QStringLiteral("]"), n / 2)); },
         markdownOf()},
        {"open brackets, then links",
         [](qsizetype n) {
             return utf8(repeated(QStringLiteral("["), n / 4) + repeated(QStringLiteral("[a](b)"), n * 3 / 4));
         },
         markdownOf()},
        {"'_' openers, then '*' closers",
         [](qsizetype n) {
             return utf8(repeated(QStringLiteral("_a "), n / 2) + repeated(QStringLiteral(" a*"), n / 2));
         },
         markdownOf()},
        {"nested emphasis *a *a ... a* a*",
         [](qsizetype n) {
             return utf8(repeated(QStringLiteral("*a "), n / 2) + repeated(QStringLiteral("a* "), n / 2));
         },
         markdownOf()},
        {"code span openers without closers",
         [](qsizetype n) {
             QString text;
             for (int run = 1; text.size() < n; ++run)
                 text += QString(run % 64 + 1, QLatin1Char('`')) + QLatin1Char('a');
             return utf8(text);
         },
         markdownOf()},
        {"'<' without '>'", [](qsizetype n) { return utf8(repeated(QStringLiteral("<a"), n)); }, markdownOf()},
        {"'&' without ';'", [](qsizetype n) { return utf8(repeated(QStringLiteral("&a"), n)); }, markdownOf()},
        {"bare web addresses", [](qsizetype n) { return utf8(repeated(QStringLiteral("https://example.com/p "), n)); },
         markdownOf()},
        {"address starts a+b+c with ://",
         [](qsizetype n) { return utf8(repeated(QStringLiteral("a+"), n, QStringLiteral("https://a.io "))); },
         markdownOf()},
        {"mail starts a%b%c@unknown.host",
         [](qsizetype n) {
             return utf8(repeated(QStringLiteral("a%"), n / 2, QStringLiteral("https://a.io ")) + QStringLiteral("a@")
                         + repeated(QStringLiteral("h."), n / 2) + QStringLiteral("zz"));
         },
         markdownOf()},
        {"closing brackets after an address",
         [](qsizetype n) { return utf8(repeated(QStringLiteral(")"), n, QStringLiteral("https://a.io/"))); },
         markdownOf()},
        {"blocks: table rows and lists",
         [](qsizetype n) {
             return utf8(repeated(QStringLiteral("| a | *b* |\n"), n / 2, QStringLiteral("| h | h |\n|---|---|\n"))
                         + repeated(QStringLiteral("- item\n12. item\n"), n / 2));
         },
         markdownOf()},
        {"blocks: unclosed code fence",
         [](qsizetype n) { return utf8(repeated(QStringLiteral("code *line*\n"), n, QStringLiteral("```\n"))); },
         markdownOf()},
        {"head: distinct names",
         [](qsizetype n) {
             QByteArray bytes = "HTTP/1.1 200 OK\r\n";
             for (int i = 0; bytes.size() < n; ++i)
                 bytes += "X-H" + QByteArray::number(i) + ": v\r\n";
             return bytes + "\r\n";
         },
         head},
        {"head: one name repeated",
         [](qsizetype n) {
             QByteArray bytes = "HTTP/1.1 200 OK\r\n";
             while (bytes.size() < n)
                 bytes += "Set-Cookie: a=b\r\n";
             return bytes + "\r\n";
         },
         head},
        {"head: folded lines",
         [](qsizetype n) {
             QByteArray bytes = "HTTP/1.1 200 OK\r\nX-Folded: a\r\n";
             while (bytes.size() < n)
                 bytes += " b\r\n";
             return bytes + "Content-Length: 0\r\n\r\n";
         },
         head},
        {"body: tiny chunks",
         [](qsizetype n) {
             QByteArray bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
             while (bytes.size() < n)
                 bytes += "1\r\na\r\n";
             return bytes + "0\r\n\r\n";
         },
         head},
        {"stream lines in 7-byte deliveries",
         [](qsizetype n) {
             QByteArray bytes;
             while (bytes.size() < n)
                 bytes += "data: {\"type\":\"text\",\"content\":\"a\"}\n\n";
             return bytes;
         },
         lines},
    };
}

// CPU time used by this thread, in nanoseconds: the parse's own work, whatever else
// the machine runs meanwhile (wall time would count the waits for a core, which a
// busy machine hands out unevenly).
qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Long enough that the clock's grain and a round's first parse (which meets cold
// caches) weigh little at either size.
constexpr qint64 kRoundNs = 100'000'000;
constexpr int kRounds = 7;

// Seconds per byte: one round repeats the parse until it has run long enough to time.
double roundSecondsPerByte(const Shape &shape, const QByteArray &input)
{
    const qint64 start = threadCpuNs();
    qint64 used = 0;
    int times = 0;
    volatile qsizetype sink = 0;
    do {
        sink = sink + shape.parse(input);
        ++times;
        used = threadCpuNs() - start;
    } while (used < kRoundNs);
    return double(used) * 1e-9 / times / double(input.size());
}

struct Timing {
    double best = 0;    // the lowest round: the figure that counts
    double median = 0;  // printed beside it, to show the spread
};

Timing timing(std::vector<double> rounds)
{
    std::sort(rounds.begin(), rounds.end());
    return {rounds.front(), rounds[rounds.size() / 2]};
}

// The best of several rounds at each size. The sizes take turns, so that a stretch
// in which the machine runs slower (virtual machines have them, lasting longer than
// a round) falls on both sizes instead of deciding the ratio. Each round's own noise
// (another program evicting the caches, a migration to another core) only adds
// time, so the lowest round is the closest to the parser's cost.
std::pair<Timing, Timing> secondsPerByte(const Shape &shape, const QByteArray &small, const QByteArray &large)
{
    std::vector<double> smallRounds;
    std::vector<double> largeRounds;
    for (int round = 0; round < kRounds; ++round) {
        smallRounds.push_back(roundSecondsPerByte(shape, small));
        largeRounds.push_back(roundSecondsPerByte(shape, large));
    }
    return {timing(smallRounds), timing(largeRounds)};
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    return file.readAll().split(' ').mid(0, 3).join(' ');
}

}  // namespace

int main(int argc, char **argv)
{
    // Nothing is shown: without a display (and no platform asked for) it runs offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Memory a parse frees stays with the process for the next one at both sizes.
    // Otherwise only the larger inputs' blocks go back to the system after each
    // parse and come back as fresh pages, whose faults (slow on virtual machines)
    // would be measured instead of the parsers.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    qsizetype base = 64 * 1024;
    // "--only TEXT": the shapes whose name holds it (for a profiler).
    QString only;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--base") == 0)
            base = std::max<qsizetype>(1024, QByteArray(argv[i + 1]).toLongLong());
        else if (std::strcmp(argv[i], "--only") == 0)
            only = QString::fromLocal8Bit(argv[i + 1]);
    }

    std::printf("Parser scaling: base %lld bytes, x%d; main thread's CPU time, the lowest of %d rounds of at least "
                "%lld ms at each size [median]; load average %s\n",
                static_cast<long long>(base), kScale, kRounds, static_cast<long long>(kRoundNs / 1'000'000),
                loadAverage().constData());
    std::printf("%-40s %20s %20s %8s\n", "shape", "ns/byte base", "ns/byte x16", "ratio");
    int misses = 0;
    int measured = 0;
    for (const Shape &shape : shapes()) {
        if (!only.isEmpty() && !QString::fromUtf8(shape.name).contains(only))
            continue;
        ++measured;
        const QByteArray small = shape.make(base);
        const QByteArray large = shape.make(base * kScale);
        const auto [a, b] = secondsPerByte(shape, small, large);
        const double ratio = b.best / a.best;
        const bool miss = ratio > kTarget;
        misses += miss;
        const auto cell = [](const Timing &t) {
            return QByteArray::number(t.best * 1e9, 'f', 2) + " [" + QByteArray::number(t.median * 1e9, 'f', 2) + "]";
        };
        std::printf("%-40s %20s %20s %8.2f%s\n", shape.name, cell(a).constData(), cell(b).constData(), ratio,
                    miss ? "  MISS" : "");
        std::fflush(stdout);
    }
    std::printf("%s: %d of %d shapes over %.1fx the time per byte at %dx the size; load average after %s\n",
                misses ? "FAIL" : "pass", misses, measured, kTarget, kScale, loadAverage().constData());
    return misses ? 1 : 0;
}
