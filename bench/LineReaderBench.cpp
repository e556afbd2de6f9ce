// How long the stream line reader takes to split a large body that arrives in
// small deliveries, as a streamed answer does.
//
//     build/bench/bench_line_reader
#include "api/SSELineDelegate.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <cstdio>

namespace {

constexpr qsizetype kBody = 64 * 1024 * 1024;
constexpr qsizetype kDelivery = 16 * 1024;

struct Shape {
    const char *name;
    qsizetype lineBytes;  // bytes of each line before its line feed
};

// Feeds `kBody` bytes of lines of `lineBytes` bytes in deliveries of `kDelivery`.
void run(const Shape &shape)
{
    QByteArray line(shape.lineBytes, 'x');
    line.append('\n');
    QByteArray body;
    body.reserve(kBody + line.size());
    while (body.size() < kBody)
        body.append(line);

    qsizetype lines = 0;
    qsizetype chars = 0;
    SSELineDelegate delegate([&](const QString &text) {
        ++lines;
        chars += text.size();
    });
    QElapsedTimer clock;
    clock.start();
    for (qsizetype at = 0; at < body.size(); at += kDelivery)
        delegate.didReceiveData(body.mid(at, kDelivery));
    delegate.didComplete();
    const qint64 ms = clock.elapsed();
    std::printf("%-28s %8lld lines  %10lld ms\n", shape.name, static_cast<long long>(lines),
                static_cast<long long>(ms));
    if (chars + lines < body.size() - 1)
        std::printf("  (lost bytes: %lld)\n", static_cast<long long>(body.size() - chars - lines));
}

}  // namespace

int main()
{
    std::printf("64 MiB in 16 KiB deliveries\n");
    const Shape shapes[] = {
        {"one 64 MiB line", kBody},
        {"4 MiB lines", 4 * 1024 * 1024},
        {"1 KiB lines", 1024},
        {"100-byte lines", 100},
    };
    for (const Shape &shape : shapes)
        run(shape);
    return 0;
}
