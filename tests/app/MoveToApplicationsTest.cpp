/*
 * Checks the offer to move a running image into the Applications folder of the user's home, first
 * as a rule on paths and then as a whole flow. The flow tests work on real files below a temporary
 * folder, while hooks record the start of the new copy and the end of this process instead of
 * carrying them out. Each one calls promptMoveToApplications(), finds the alert by its object
 * name, clicks a button, and then compares the files and the recorded calls.
 */
#include "support/ViewTestSupport.h"

#include "app/MoveToApplications.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

using namespace view_test;

namespace {

AppLocation image(const QString &path)
{
    return AppLocation{true, path};
}

// Creates the parent folders first, since opening a file for writing does not. The owner's execute
// bit is set so that a test can see whether it survives the move.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failure here returns from this helper only; the calling test runs on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A missing file and an empty one both give an empty array, so the tests compare with content that
// is not empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST(MoveToApplicationsTest, OnlyAnImageOutsideTheApplicationsFolderIsOffered)
{
    const QString home = QStringLiteral("/home/ada");
    struct Case {
        const char *name;
        AppLocation location;
        // No value means that no move is offered; otherwise the full path, which keeps the image's
        // own file name, as with "Kestrova-1.2.AppImage".
        std::optional<QString> destination;
    };
    // "Applications-old" begins with the same text as "Applications" but is another folder, so
    // comparing bare prefixes would wrongly count it as already there.
    const Case cases[] = {
        {"not an image", AppLocation{false, QStringLiteral("/home/ada/Downloads/kestrova")}, std::nullopt},
        {"downloads", image(QStringLiteral("/home/ada/Downloads/Kestrova.AppImage")),
         QStringLiteral("/home/ada/Applications/Kestrova.AppImage")},
        {"already there", image(QStringLiteral("/home/ada/Applications/Kestrova.AppImage")), std::nullopt},
        {"deeper in there", image(QStringLiteral("/home/ada/Applications/tools/Kestrova.AppImage")), std::nullopt},
        {"a look-alike folder", image(QStringLiteral("/home/ada/Applications-old/Kestrova.AppImage")),
         QStringLiteral("/home/ada/Applications/Kestrova.AppImage")},
        {"system Applications", image(QStringLiteral("/Applications/Kestrova.AppImage")), std::nullopt},
        {"a development build", image(QStringLiteral("/src/Build/Products/Debug/Kestrova.AppImage")), std::nullopt},
        {"mounted media", image(QStringLiteral("/media/ada/USB/Kestrova-1.2.AppImage")),
         QStringLiteral("/home/ada/Applications/Kestrova-1.2.AppImage")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MoveToApplications::destinationFor(c.location, home), c.destination);
    }
    // Both /media and /run/media are places whose original is left where it is.
    EXPECT_TRUE(MoveToApplications::keepsSource(QStringLiteral("/media/ada/USB/Kestrova.AppImage")));
    EXPECT_TRUE(MoveToApplications::keepsSource(QStringLiteral("/run/media/ada/USB/Kestrova.AppImage")));
}

class MoveFlowTest : public ::testing::Test {
protected:
    MoveFlowTest()
    {
        source = QDir(dir.path()).filePath(QStringLiteral("Downloads/Kestrova.AppImage"));
        home = QDir(dir.path()).filePath(QStringLiteral("home"));
        destination = QDir(home).filePath(QStringLiteral("Applications/Kestrova.AppImage"));
        // Only the source exists at the start. A test that needs something at the destination puts
        // it there itself.
        writeFile(source, "new build");
        // `launchWorks` is read at the moment of the call, so a test can set it after the fixture
        // has been built.
        hooks.launch = [this](const QString &program) {
            launched.append(program);
            return launchWorks;
        };
        // Counted only, because really ending the process would end the test run.
        hooks.terminate = [this] { ++terminated; };
    }

    // Lets the event loop run before it looks, and returns null when there is no such alert, which
    // the last test relies on.
    QMessageBox *alert(const char *name) const
    {
        settle();
        return topLevel<QMessageBox>(name);
    }

    QTemporaryDir dir;
    QString source;
    QString home;
    QString destination;
    MoveToApplications::Hooks hooks;
    QStringList launched;
    int terminated = 0;
    bool launchWorks = true;
};

TEST_F(MoveFlowTest, MovingReplacesAnOlderCopyStartsItAndEnds)
{
    // An older copy is in the way, so the move has to replace it and not merely create a file.
    writeFile(destination, "old build");
    promptMoveToApplications(image(source), home, hooks);
    QMessageBox *ask = alert("moveToApplicationsAlert");
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->text(), QStringLiteral("Move Kestrova to your Applications folder?"));
    EXPECT_EQ(ask->informativeText(),
              QStringLiteral("Kestrova needs to run from Applications for sign-in (passkeys) to work. Move it "
                             "there and reopen?"));
    EXPECT_EQ(find<QPushButton>(ask, "notNowButton")->text(), QStringLiteral("Not Now"));
    click(find<QPushButton>(ask, "moveButton"));
    settle();

    EXPECT_EQ(readFile(destination), QByteArray("new build"));
    EXPECT_TRUE(QFileInfo(destination).isExecutable());
    // The source lies in an ordinary folder, so it does not stay behind.
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_EQ(launched, QStringList{destination});
    EXPECT_EQ(terminated, 1);
}

TEST_F(MoveFlowTest, NotNowChangesNothing)
{
    promptMoveToApplications(image(source), home, hooks);
    QMessageBox *ask = alert("moveToApplicationsAlert");
    ASSERT_TRUE(ask);
    click(find<QPushButton>(ask, "notNowButton"));
    settle();
    EXPECT_TRUE(QFile::exists(source));
    EXPECT_FALSE(QFile::exists(destination));
    EXPECT_TRUE(launched.isEmpty());
    EXPECT_EQ(terminated, 0);
}

TEST_F(MoveFlowTest, AFailedMoveSaysWhyAndKeepsRunning)
{
    // A folder in the way is never removed.
    QDir().mkpath(destination);
    writeFile(QDir(destination).filePath(QStringLiteral("keep.txt")), "mine");
    promptMoveToApplications(image(source), home, hooks);
    click(find<QPushButton>(alert("moveToApplicationsAlert"), "moveButton"));
    QMessageBox *failed = alert("moveFailedAlert");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text(), QStringLiteral("Couldn’t move it automatically"));
    EXPECT_TRUE(failed->informativeText().startsWith(
        QStringLiteral("Please drag Kestrova into your Applications folder yourself, then open it from there.\n\n")));
    // The fixed text checked above takes 87 characters, so more than 90 means that a reason of at
    // least four follows it.
    EXPECT_GT(failed->informativeText().size(), 90);
    failed->close();
    EXPECT_TRUE(QFile::exists(source));
    EXPECT_EQ(readFile(QDir(destination).filePath(QStringLiteral("keep.txt"))), QByteArray("mine"));
    EXPECT_TRUE(launched.isEmpty());
    EXPECT_EQ(terminated, 0);
}

TEST_F(MoveFlowTest, ACopyThatCannotStartKeepsThisOneRunning)
{
    launchWorks = false;
    promptMoveToApplications(image(source), home, hooks);
    click(find<QPushButton>(alert("moveToApplicationsAlert"), "moveButton"));
    QMessageBox *failed = alert("moveFailedAlert");
    ASSERT_TRUE(failed);
    failed->close();
    // The start was attempted from the destination, so the move itself had succeeded. This process
    // ends only after the new copy has started.
    EXPECT_EQ(launched, QStringList{destination});
    EXPECT_EQ(terminated, 0);
}

TEST_F(MoveFlowTest, AClientThatIsNoImageIsNeverAsked)
{
    // The path is one that would be offered for an image; the flag alone prevents the question.
    promptMoveToApplications(AppLocation{false, source}, home, hooks);
    EXPECT_EQ(alert("moveToApplicationsAlert"), nullptr);
}
