// Copies that wait on their source end when told to, and a copy that fails says why.

#include "base/FileCopy.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

namespace {

class FileCopyTest : public ::testing::Test {
protected:
    QString pipe(const QString &name)
    {
        const QString path = dir.filePath(name);
        EXPECT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return path;
    }
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    QTemporaryDir dir;
};

}  // namespace

namespace {

// Copies from a pipe nobody writes to, and ends the copy with `stop` (called on this
// thread while the copy waits on another); how the copy ended.
std::pair<std::optional<qint64>, CopyFailure> stalledCopy(const QString &pipe, const QString &target,
                                                          const FileWorkCancel *cancel,
                                                          const std::function<void()> &stop)
{
    QFile in;
    // A plain open would wait for a writer for good; this one returns at once.
    if (!openCopySource(in, pipe))
        return {0, CopyFailure::read};
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return {0, CopyFailure::write};
    std::atomic<bool> done = false;
    std::optional<qint64> copied = 0;
    CopyFailure failure = CopyFailure::none;
    std::thread copier([&] {
        copied = copyFileContents(in, out, -1, WriteBack::whenTheSystemDecides, cancel, &failure);
        done = true;
    });
    // No writer: nothing but the stop can end the copy.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done);
    stop();
    copier.join();
    return {copied, failure};
}

}  // namespace

TEST_F(FileCopyTest, ACopyWaitingOnAPipeEndsWhenCancelled)
{
    FileWorkCancel cancel;
    const auto [copied, failure] = stalledCopy(pipe(QStringLiteral("own")), dir.filePath(QStringLiteral("out")),
                                               &cancel, [&] { cancel.cancel(); });
    EXPECT_EQ(copied, std::nullopt);
    EXPECT_EQ(failure, CopyFailure::cancelled);
}

// Quitting ends copies that were given no switch of their own, and any copy started
// after it (in a child process: quitting is for good).
TEST_F(FileCopyTest, QuittingEndsEveryCopy)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString path = pipe(QStringLiteral("quit"));
    const QString target = dir.filePath(QStringLiteral("out"));
    const auto quitDuringCopy = [&] {
        const std::pair<std::optional<qint64>, CopyFailure> ended = stalledCopy(path, target, nullptr,
                                                                                [] { cancelAllFileWork(); });
        const FileWorkCancel late;
        const bool ok = !ended.first && ended.second == CopyFailure::cancelled && late.isCancelled();
        // std::exit skips this process's destructors, the folder's included.
        dir.remove();
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(quitDuringCopy(), ::testing::ExitedWithCode(0), "");
}

TEST_F(FileCopyTest, APipeIsCopiedToItsEndInPieces)
{
    const QString path = pipe(QStringLiteral("pieces"));
    QByteArray bytes;
    for (int i = 0; i < 300'000; ++i)
        bytes.append(char(i * 7));
    QFile in;
    ASSERT_TRUE(openCopySource(in, path));
    std::thread writer([&] {
        QFile w(path);
        ASSERT_TRUE(w.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        for (qsizetype at = 0; at < bytes.size(); at += 70'000)
            w.write(bytes.mid(at, 70'000));
    });
    QFile out(dir.filePath(QStringLiteral("pieces.out")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    FileWorkCancel cancel;
    EXPECT_EQ(copyFileContents(in, out, -1, WriteBack::whenTheSystemDecides, &cancel), bytes.size());
    writer.join();
    out.close();
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_TRUE(out.readAll() == bytes);
}

// Only a disk with no room (or no quota) left is a full disk; a source that can't be
// opened is a read failure.
TEST_F(FileCopyTest, AFailedWriteSaysWhetherTheDiskIsFull)
{
    struct Case {
        const char *name;
        int error;
        CopyFailure failure;
    };
    const Case cases[] = {
        {"no space", ENOSPC, CopyFailure::diskFull},
        {"over the quota", EDQUOT, CopyFailure::diskFull},
        {"an input/output error", EIO, CopyFailure::write},
    };
    struct Healed {
        ~Healed() { FileCopyFaults::setWriteError(0); }
    } healed;
    const QString source = file(QStringLiteral("source"), QByteArray(200'000, 's'));
    for (const Case &c : cases) {
        // From a regular file (copied in the kernel) and from a pipe (through a buffer).
        for (const bool fromPipe : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fromPipe ? ", from a pipe" : ", from a file"));
            const QString from = fromPipe ? pipe(QStringLiteral("p-%1").arg(c.error)) : source;
            QFile in;
            ASSERT_TRUE(openCopySource(in, from));
            std::thread writer;
            if (fromPipe) {
                writer = std::thread([from] {
                    QFile w(from);
                    if (w.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                        w.write(QByteArray(1000, 'p'));
                });
            }
            QFile out(dir.filePath(QStringLiteral("out")));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            FileCopyFaults::setWriteError(c.error);
            CopyFailure failure = CopyFailure::none;
            EXPECT_EQ(copyFileContents(in, out, -1, WriteBack::whenTheSystemDecides, nullptr, &failure), std::nullopt);
            FileCopyFaults::setWriteError(0);
            EXPECT_EQ(failure, c.failure);
            in.close();
            if (writer.joinable())
                writer.join();
        }
    }
    QFile missing;
    CopyFailure failure = CopyFailure::none;
    EXPECT_FALSE(openCopySource(missing, dir.filePath(QStringLiteral("missing")), &failure));
    EXPECT_EQ(failure, CopyFailure::read);
    EXPECT_FALSE(openCopySource(missing, dir.path(), &failure));
}
