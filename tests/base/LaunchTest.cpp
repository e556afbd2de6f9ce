/*
 * Checks a wait that lets queued repaints go first, and a heap set-up that asks for huge pages.
 * The first is observed through one shared log: the widget, a queued call and a coroutine each
 * append a word, and the order of the words is the result. The second is read back from the
 * kernel's listing of this process's memory, then tried with real allocations.
 */
#include "base/QueuedPaints.h"
#include "base/StartupHeap.h"

#include "support/Async.h"

#include <QEvent>
#include <QFile>
#include <QMetaObject>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

class PaintRecorder : public QWidget {
public:
    explicit PaintRecorder(QStringList &log)
        : m_log(log)
    {}

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            m_log << QStringLiteral("paint");
        return QWidget::event(event);
    }

private:
    // Held by reference, so the log must outlive the widget; the test declares it first.
    QStringList &m_log;
};

QCoro::Task<> afterPaints(QStringList &log)
{
    co_await AfterQueuedPaints();
    log << QStringLiteral("resumed");
}

// The flags ("VmFlags") of each heap mapping.
QList<QByteArray> heapFlags()
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> flags;
    bool heap = false;
    // A mapping's header line carries its permissions and name, and its attribute lines follow.
    // The header thus decides whether the next VmFlags line belongs to the heap, until another
    // header resets it.
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        if (line.contains(" rw-p ") || line.contains(" r--p ") || line.contains(" r-xp ") || line.contains(" ---p "))
            heap = line.endsWith("[heap]");
        else if (heap && line.startsWith("VmFlags:"))
            flags << line;
    }
    return flags;
}

}  // namespace

TEST(AfterQueuedPaints, ResumesAfterTheWindowsQueuedRepaintAndWhatWasQueuedBefore)
{
    QStringList log;
    PaintRecorder window(log);
    window.resize(200, 120);
    window.show();
    // Showing the window paints it too. That paint is waited for and cleared away, so the one
    // logged later comes from update().
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("paint")); }));
    log.clear();

    // A change that repaints, an ordinary queued call, then the wait: it comes last.
    window.update();
    QMetaObject::invokeMethod(
        &window, [&] { log << QStringLiteral("queued"); }, Qt::QueuedConnection);
    runSync(afterPaints(log));
    // The queued call runs before the paint although update() was called first, so the wait has to
    // outlast both.
    EXPECT_EQ(log.join(QStringLiteral(", ")).toStdString(), "queued, paint, resumed");
}

TEST(StartupHeap, AllocationsAfterItComeFromMemoryMarkedForHugePagesAndLargeOnesStillWork)
{
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
    GTEST_SKIP() << "the sanitizer's allocator is not glibc's";
#endif
    QFile setting(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    // The kernel puts brackets round the setting in force, so "never" without them is just one of
    // the choices.
    if (!setting.open(QIODevice::ReadOnly) || setting.readAll().contains("[never]"))
        GTEST_SKIP() << "this kernel offers no transparent huge pages";

    prepareStartupHeap();
    const QList<QByteArray> flags = heapFlags();
    ASSERT_FALSE(flags.isEmpty());
    // "hg" marks memory advised for huge pages. The heap may span several mappings, and one marked
    // mapping is enough.
    EXPECT_TRUE(std::any_of(flags.begin(), flags.end(), [](const QByteArray &line) { return line.contains(" hg"); }))
        << "no part of the heap is marked for huge pages: " << flags.join(" | ").constData();

    // Blocks above the mapping threshold and in between are still served and usable.
    for (std::size_t size : {std::size_t(3) << 20, std::size_t(40) << 20}) {
        auto *block = static_cast<char *>(std::malloc(size));
        ASSERT_NE(block, nullptr) << size;
        // Writing every byte makes the system really supply the pages, and the last byte shows
        // that the full size is usable.
        std::memset(block, 0x5a, size);
        EXPECT_EQ(block[size - 1], 0x5a);
        std::free(block);
    }
}
