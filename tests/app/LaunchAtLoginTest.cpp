/*
 * Turns the login entry on and off through setLaunchAtLogin() inside a temporary folder, then
 * checks the returned state, the file on disk and the log. One test walks the working path: off,
 * on, on again, off. The other makes the write fail. LogCapture gathers Qt messages in a static
 * list, which each test clears before its capture starts.
 */
#include "app/LaunchAtLogin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Collects what the client writes to the log while it lives.
class LogCapture {
public:
    // The handler installed before is kept and put back by the destructor, so nested captures must
    // end in reverse order.
    LogCapture() { previous = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture() { qInstallMessageHandler(previous); }

    // Static because a Qt message handler is a plain function with no object to reach. The lines
    // also outlive the capture, so a test can read them after it ends.
    static inline QStringList lines;

private:
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message) { lines.append(message); }
    QtMessageHandler previous = nullptr;
};

LoginItem itemIn(const QString &folder)
{
    return LoginItem(QStringLiteral("ai.kestrova.Kestrova"), QCoreApplication::applicationFilePath(), folder);
}

}  // namespace

TEST(LaunchAtLoginTest, SwitchesTheAutostartEntryAndAnswersTheNewState)
{
    QTemporaryDir config;
    const QString folder = QDir(config.path()).filePath(QStringLiteral("autostart"));
    const LoginItem item = itemIn(folder);
    LogCapture::lines.clear();
    LogCapture capture;

    // Switching off what was never on is no failure: the answer is the resulting state, and
    // nothing is logged.
    EXPECT_FALSE(setLaunchAtLogin(false, item));
    EXPECT_FALSE(QFile::exists(item.entryPath()));

    EXPECT_TRUE(setLaunchAtLogin(true, item));
    EXPECT_TRUE(QFile::exists(item.entryPath()));
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);

    // Already as asked: the entry is not written again.
    {
        QFile entry(item.entryPath());
        ASSERT_TRUE(entry.open(QIODevice::Append));
        entry.write("# left alone\n");
    }
    EXPECT_TRUE(setLaunchAtLogin(true, item));
    {
        QFile entry(item.entryPath());
        ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
        EXPECT_TRUE(entry.readAll().endsWith("# left alone\n"));
    }

    EXPECT_FALSE(setLaunchAtLogin(false, item));
    EXPECT_FALSE(QFile::exists(item.entryPath()));
    EXPECT_TRUE(LogCapture::lines.isEmpty());
}

TEST(LaunchAtLoginTest, AFailedSwitchReadsAsTheOldStateAndLeavesOneLogLine)
{
    QTemporaryDir config;
    // A file where the autostart folder should be: the entry cannot be written.
    const QString folder = QDir(config.path()).filePath(QStringLiteral("autostart"));
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    LogCapture::lines.clear();
    {
        LogCapture capture;
        EXPECT_FALSE(setLaunchAtLogin(true, itemIn(folder)));
    }
    ASSERT_EQ(LogCapture::lines.size(), 1);
    EXPECT_TRUE(LogCapture::lines[0].startsWith(QStringLiteral("LoginItem toggle failed: ")))
        << LogCapture::lines[0].toStdString();
    // Some text must follow the prefix, so the line also carries a reason.
    EXPECT_GT(LogCapture::lines[0].size(), QStringLiteral("LoginItem toggle failed: ").size());
}
