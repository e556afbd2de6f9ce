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
    StreamLimits limits;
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
    SSELineDelegate delegate(
        [&](const QString &text) {
            ++lines;
            chars += text.size();
        },
        shape.limits);
    QElapsedTimer clock;
    clock.start();
    qsizetype fed = 0;
    for (; fed < body.size(); fed += kDelivery)
        if (!delegate.didReceiveData(body.mid(fed, kDelivery)))
            break;
    delegate.didComplete();
    const qint64 ms = clock.elapsed();
    std::printf("%-34s %8lld lines  %8lld ms", shape.name, static_cast<long long>(lines), static_cast<long long>(ms));
    if (delegate.exceededLimit())
        std::printf("  (stopped at the line limit after %lld KiB)", static_cast<long long>(fed / 1024));
    std::printf("\n");
}

}  // namespace

int main()
{
    std::printf("64 MiB in 16 KiB deliveries\n");
    const StreamLimits unlimited{kBody + 1};
    const Shape shapes[] = {
        {"one 64 MiB line (limit raised)", kBody, unlimited},
        {"one 64 MiB line (usual limit)", kBody, {}},
        {"4 MiB lines", 4 * 1024 * 1024, {}},
        {"1 KiB lines", 1024, {}},
        {"100-byte lines", 100, {}},
    };
    for (const Shape &shape : shapes)
        run(shape);
    return 0;
}
