/*
 * Checks the autostart entry that makes a desktop start the client at login, and the lookup of the
 * program path that goes into it. Entries are written into a temporary folder, and a small parser
 * undoes their two layers of escaping, so the path that comes back can be compared with the one
 * that went in. The writer is thus judged by a separate reading of the format, not by its own
 * status() alone. Other tests put handmade files or folders where the entry belongs and check the
 * status or the typed error. The last two work out folder and program from environment variables,
 * and one of them briefly changes the real process environment.
 */
#include "platform/AppLocation.h"
#include "platform/LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Reads an entry the way a desktop does: string-value escapes first, then the
// Exec quoting rules. Written from the rules, independently of the writer.
QString unescapeString(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash with nothing after it is copied as it stands, which also keeps the next read
        // inside the string.
        if (value.at(i) != QLatin1Char('\\') || i + 1 == value.size()) {
            out += value.at(i);
            continue;
        }
        // Moves past the second character, so an escape is used up as a pair. Two backslashes
        // followed by n therefore give one backslash and the letter n, not a newline. An unknown
        // escape is reported and both of its characters are dropped.
        const QChar next = value.at(++i);
        if (next == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else if (next == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        else
            ADD_FAILURE() << "invalid string escape \\" << QString(next).toStdString();
    }
    return out;
}

QStringList execArguments(const QString &rawValue)
{
    // The string layer has to come off first. The file's "/home/ann/\\$HOME/kestrova" becomes
    // "/home/ann/\$HOME/kestrova" here, and the quoting rules below then turn \$ into a plain
    // dollar sign.
    const QString line = unescapeString(rawValue);
    QStringList args;
    QString current;
    // `any` records that an argument has begun, even if it has no characters yet. So a "" b gives
    // three arguments, the middle one empty, while several blanks in a row add none.
    bool inQuotes = false, any = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // Tested before the quote state because percent signs follow the same rule inside and
        // outside quotes: %% stands for one. A single one would start a field code, which a
        // launcher replaces, so it is reported as a failure.
        if (c == QLatin1Char('%')) {
            if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('%')) {
                current += QLatin1Char('%');
                ++i;
                any = true;
            } else {
                ADD_FAILURE() << "field code in " << line.toStdString();
            }
        } else if (inQuotes) {
            if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else if (c == QLatin1Char('\\') && i + 1 < line.size()
                       && QStringLiteral("\"`$\\").contains(line.at(i + 1))) {
                // Inside quotes a backslash escapes only a double quote, backquote, dollar sign or
                // another backslash. The increment takes the escaped character now, so an escaped
                // quote does not end the quoted part.
                current += line.at(++i);
            } else {
                if (c == QLatin1Char('\\'))
                    ADD_FAILURE() << "lone backslash in quotes: " << line.toStdString();
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            inQuotes = any = true;
        } else if (c == QLatin1Char(' ')) {
            if (any)
                args << current;
            current.clear();
            any = false;
        } else {
            // These characters are allowed only inside quotes, so meeting one here means the
            // writer left them out. The equals sign is not among them, which is why a path
            // containing one may stand unquoted.
            if (QStringLiteral("\t\n\"'\\><~|&;$*?#()`").contains(c))
                ADD_FAILURE() << "reserved character outside quotes: " << line.toStdString();
            current += c;
            any = true;
        }
    }
    EXPECT_FALSE(inQuotes) << line.toStdString();
    // A blank ends every argument but the last, so the one still open at the end of the line is
    // added here.
    if (any)
        args << current;
    return args;
}

// The main group's keys as written, read back from the file.
QMap<QString, QString> readEntry(const QString &path)
{
    QFile file(path);
    // EXPECT is used because the ASSERT macros return without a value and don't compile in a
    // function that returns one. After a failed open the code goes on with an empty list, which
    // value(0) and mid(1) both accept.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_FALSE(lines.isEmpty());
    // The header must be the very first line, so this reader suits entries the client wrote, not
    // handmade ones that begin with a comment.
    EXPECT_EQ(lines.value(0), QStringLiteral("[Desktop Entry]"));
    QMap<QString, QString> keys;
    for (const QString &line : lines.mid(1)) {
        // Splits at the first equals sign, so one inside a path stays in the value. A result of -1
        // or 0 means no sign or no key. A second group header would fail here too. Nothing is
        // trimmed, so stray blanks remain visible to the caller.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        EXPECT_GT(eq, 0) << line.toStdString();
        EXPECT_FALSE(keys.contains(line.left(eq))) << "duplicate " << line.toStdString();
        keys.insert(line.left(eq), line.mid(eq + 1));
    }
    return keys;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates missing parent folders, which callers rely on: the autostart folder may not exist
    // yet, and one test turns the entry's own path into a folder this way.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed ASSERT leaves only this function, and the calling test continues. On success the
    // file is closed on return, so the caller can read the bytes at once.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class LoginItemTest : public ::testing::Test {
protected:
    QTemporaryDir config;
    // Only names the folder. It is not created in advance, so tests can check that registering
    // makes it and that refused requests don't.
    QString autostart() const { return QDir(config.path()).filePath(QStringLiteral("autostart")); }
    LoginItem item(const QString &program, const QString &appId = QStringLiteral("ai.kestrova.Test")) const
    {
        return LoginItem(appId, program, autostart());
    }
};

TEST_F(LoginItemTest, RegisteredEntryStartsTheExactProgramWhateverItsPath)
{
    // Expected values are the Exec value as it stands in the file.
    struct Case {
        QString program;
        QString execValue;
    };
    // Two layers add up here. One backslash in a path is doubled by the quoting rules and doubled
    // again by the string escapes, so four stand in the file. A dollar sign gets one backslash
    // from quoting, which the second layer doubles. A newline only takes the string escape \n but
    // still forces quotes, while a percent sign is doubled without needing them.
    const Case cases[] = {
        {QStringLiteral("/opt/Kestrova/kestrova"), QStringLiteral("/opt/Kestrova/kestrova")},
        {QStringLiteral("/home/ann/My Apps/Kestrova.AppImage"),
         QStringLiteral("\"/home/ann/My Apps/Kestrova.AppImage\"")},
        {QStringLiteral("/home/ann/say \"hi\"/kestrova"), QStringLiteral("\"/home/ann/say \\\\\"hi\\\\\"/kestrova\"")},
        {QStringLiteral("/home/ann/$HOME/kestrova"), QStringLiteral("\"/home/ann/\\\\$HOME/kestrova\"")},
        {QStringLiteral("/home/ann/100%/kestrova"), QStringLiteral("/home/ann/100%%/kestrova")},
        {QStringLiteral("/home/ann/50% off/%f"), QStringLiteral("\"/home/ann/50%% off/%%f\"")},
        {QStringLiteral("/home/ann/back\\slash/kestrova"), QStringLiteral("\"/home/ann/back\\\\\\\\slash/kestrova\"")},
        {QStringLiteral("/home/ann/`id`/kestrova"), QStringLiteral("\"/home/ann/\\\\`id\\\\`/kestrova\"")},
        {QStringLiteral("/home/ann/it's (mine);~/k"), QStringLiteral("\"/home/ann/it's (mine);~/k\"")},
        {QStringLiteral("/home/ann/two\nlines\tand tab"), QStringLiteral("\"/home/ann/two\\nlines\\tand tab\"")},
        {QStringLiteral("/home/ann/Ünïcødé=ok/kestrova"), QStringLiteral("/home/ann/Ünïcødé=ok/kestrova")},
        {QStringLiteral("/home/ann/all \"`$\\%/k"), QStringLiteral("\"/home/ann/all \\\\\"\\\\`\\\\$\\\\\\\\%%/k\"")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        // All cases share one app ID and so one entry file, which each registration has to replace
        // completely.
        const LoginItem login = item(c.program);
        // The text is compared before anything is written, so a mistake in the escaping can be
        // told from a mistake in the file.
        EXPECT_EQ(LoginItem::execLine(c.program), c.execValue);

        ASSERT_NO_THROW(login.registerItem());
        const auto keys = readEntry(login.entryPath());
        EXPECT_EQ(keys.value(QStringLiteral("Exec")), c.execValue);
        EXPECT_EQ(execArguments(keys.value(QStringLiteral("Exec"))), QStringList{c.program});
        EXPECT_EQ(keys.value(QStringLiteral("Type")), QStringLiteral("Application"));
        EXPECT_EQ(keys.value(QStringLiteral("Name")), QStringLiteral("Kestrova"));
        // To report enabled, status() has to recognise this program in the escaped Exec value, so
        // the odd paths test its reading as well.
        EXPECT_EQ(login.status(), LoginItem::Status::enabled);
    }
}

TEST_F(LoginItemTest, RegisterAndUnregisterRoundTrip)
{
    const LoginItem login = item(QStringLiteral("/opt/Kestrova/kestrova"));
    EXPECT_EQ(login.entryPath(), QDir(autostart()).filePath(QStringLiteral("ai.kestrova.Test.desktop")));
    // A missing autostart folder counts as not registered and raises no error.
    EXPECT_EQ(login.status(), LoginItem::Status::notRegistered);

    login.registerItem();  // creates the missing autostart folder
    EXPECT_EQ(login.status(), LoginItem::Status::enabled);
    login.registerItem();  // again: replaces, still one entry
    // Hidden files are listed too, so a temporary file left behind by the second registration
    // would show up under a dot name.
    EXPECT_EQ(QDir(autostart()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("ai.kestrova.Test.desktop")});

    login.unregisterItem();
    EXPECT_FALSE(QFile::exists(login.entryPath()));
    EXPECT_EQ(login.status(), LoginItem::Status::notRegistered);
    EXPECT_NO_THROW(login.unregisterItem());  // nothing to remove is fine
}

TEST_F(LoginItemTest, OnlyALiveEntryForThisProgramCountsAsEnabled)
{
    const LoginItem login = item(QStringLiteral("/opt/Kestrova/kestrova"));
    // Ends with a newline so that a case can append one more key and differ from a valid entry in
    // that line alone.
    const QByteArray good = "[Desktop Entry]\nType=Application\nName=Kestrova\nExec=/opt/Kestrova/kestrova\n";
    struct Case {
        const char *name;
        QByteArray bytes;
        LoginItem::Status expected;
    };
    // The first row shows that a comment, blanks around the equals sign and a missing Name don't
    // matter. The rows after it must count as not registered, without an exception. The garbage
    // row gives its length because its first byte is zero and would otherwise end the array at
    // once.
    const Case cases[] = {
        {"written by hand, spaces around =",
         "# mine\n[Desktop Entry]\nType = Application\nExec = /opt/Kestrova/kestrova\n", LoginItem::Status::enabled},
        {"hidden (deleted)", good + "Hidden=true\n", LoginItem::Status::notRegistered},
        {"switched off", good + "X-GNOME-Autostart-enabled=false\n", LoginItem::Status::notRegistered},
        {"a copy that moved", "[Desktop Entry]\nType=Application\nExec=/old/place/kestrova\n",
         LoginItem::Status::notRegistered},
        {"keys in another group", "[Desktop Action x]\nType=Application\nExec=/opt/Kestrova/kestrova\n",
         LoginItem::Status::notRegistered},
        {"not an application", "[Desktop Entry]\nType=Link\nExec=/opt/Kestrova/kestrova\n",
         LoginItem::Status::notRegistered},
        {"garbage", QByteArray("\0\xff\xfe", 3), LoginItem::Status::notRegistered},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(login.entryPath(), c.bytes);
        EXPECT_EQ(login.status(), c.expected);
    }

    // Enabling over a stale entry writes it afresh.
    login.registerItem();
    EXPECT_EQ(login.status(), LoginItem::Status::enabled);
    // The garbage of the last case was still in place before registering. readEntry() insists on
    // the header as the first line, so this also shows that the old content was replaced and not
    // added to.
    EXPECT_EQ(readEntry(login.entryPath()).value(QStringLiteral("Exec")), QStringLiteral("/opt/Kestrova/kestrova"));
}

TEST_F(LoginItemTest, FailuresAreTypedWithReadableTextsAndWriteNothingStray)
{
    using Code = LoginItemError::Code;
    // Takes any callable and accepts only LoginItemError. Another exception type would leave the
    // lambda and fail the whole test. The description must not be empty and must equal what(), so
    // a plain catch of std::exception shows the same text.
    auto expectFailure = [](const auto &action, Code code) {
        try {
            action();
            ADD_FAILURE() << "no error";
        } catch (const LoginItemError &e) {
            EXPECT_EQ(e.code(), code);
            EXPECT_FALSE(e.localizedDescription().isEmpty());
            EXPECT_EQ(QString::fromStdString(e.what()), e.localizedDescription());
        }
    };

    // The app ID becomes the file name, so it must not lead elsewhere: with "../evil" the entry
    // would land beside the autostart folder. Registering and unregistering both throw for such an
    // ID, while status() just answers that nothing is registered.
    for (const QString &bad : {QString(), QStringLiteral("../evil"), QStringLiteral("a/b"), QStringLiteral(".hidden"),
                               QStringLiteral("with space")}) {
        SCOPED_TRACE(bad.toStdString());
        const LoginItem login = item(QStringLiteral("/opt/k"), bad);
        expectFailure([&] { login.registerItem(); }, Code::invalidAppId);
        expectFailure([&] { login.unregisterItem(); }, Code::invalidAppId);
        EXPECT_EQ(login.status(), LoginItem::Status::notRegistered);
    }
    // Not even the autostart folder may exist at this point, so the ID has to be checked before
    // anything is created.
    EXPECT_EQ(QDir(config.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

    // An empty program and a bare name without a folder are both refused. The control character
    // below fails differently: the path is absolute, but the entry format has no escape for it.
    expectFailure([&] { item(QString()).registerItem(); }, Code::noExecutable);
    expectFailure([&] { item(QStringLiteral("kestrova")).registerItem(); }, Code::noExecutable);
    expectFailure([&] { item(QStringLiteral("/opt/k\x01x")).registerItem(); }, Code::unrepresentablePath);
    // Has to stand before the next step, which puts a file at this very path.
    EXPECT_FALSE(QFile::exists(autostart()));

    // The autostart folder cannot be made: a file stands in its place.
    writeFile(autostart(), "not a folder");
    expectFailure([&] { item(QStringLiteral("/opt/k")).registerItem(); }, Code::cannotCreateFolder);
    // Clears the way, since the next step needs a real folder at this place.
    QFile::remove(autostart());

    // The entry cannot be written or removed: a folder with content stands in its place.
    const LoginItem login = item(QStringLiteral("/opt/k"));
    // The file inside matters: an empty folder could simply be removed, while one with content
    // withstands both replacing and deleting.
    writeFile(QDir(login.entryPath()).filePath(QStringLiteral("inside")), "x");
    // Written out instead of using expectFailure() because the message must also name the path
    // that could not be written.
    try {
        login.registerItem();
        ADD_FAILURE() << "no error";
    } catch (const LoginItemError &e) {
        EXPECT_EQ(e.code(), Code::cannotWrite);
        EXPECT_TRUE(e.localizedDescription().contains(login.entryPath())) << e.what();
    }
    expectFailure([&] { login.unregisterItem(); }, Code::cannotRemove);
    EXPECT_EQ(login.status(), LoginItem::Status::notRegistered);
}

TEST(LoginItemFolder, FollowsXdgConfigHomeElseDotConfig)
{
    QProcessEnvironment env;
    const QString fallback = QDir::homePath() + QStringLiteral("/.config/autostart");
    EXPECT_EQ(LoginItem::autostartFolder(env), fallback);
    // An empty value must count as unset; taken literally it would give "/autostart". A relative
    // one is ignored as well, and the trailing slash of the last value must not turn into two.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString());
    EXPECT_EQ(LoginItem::autostartFolder(env), fallback);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("relative/config"));
    EXPECT_EQ(LoginItem::autostartFolder(env), fallback);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("/srv/ann/conf/"));
    EXPECT_EQ(LoginItem::autostartFolder(env), QStringLiteral("/srv/ann/conf/autostart"));
}

TEST(AppLocationTest, AnAppImageIsKnownByItsImageFile)
{
    QTemporaryDir dir;
    const QString image = QDir(dir.path()).filePath(QStringLiteral("Kestrova x86_64.AppImage"));
    writeFile(image, "image");
    // This path need not exist. It is only passed through and returned when no image is found.
    const QString executable = QStringLiteral("/tmp/.mount_Kestro/usr/bin/kestrova");

    QProcessEnvironment env;
    EXPECT_EQ(AppLocation::from(env, executable), (AppLocation{false, executable}));
    env.insert(QStringLiteral("APPIMAGE"), image);
    EXPECT_EQ(AppLocation::from(env, executable), (AppLocation{true, image}));

    // Values that do not name an image file are not trusted.
    for (const QString &bad : {QString(), QStringLiteral("Kestrova.AppImage"), dir.path(),
                               QDir(dir.path()).filePath(QStringLiteral("gone.AppImage"))}) {
        // Each value fails for its own reason: it is empty, relative, a folder, or the path of a
        // file that does not exist.
        SCOPED_TRACE(bad.toStdString());
        env.insert(QStringLiteral("APPIMAGE"), bad);
        EXPECT_EQ(AppLocation::from(env, executable), (AppLocation{false, executable}));
    }

    // The login item of the running client starts the image, not the mounted executable.
    const QByteArray saved = qgetenv("APPIMAGE");
    // Kept beside the saved bytes because a variable that is set but empty and one that is not set
    // both give empty bytes. The flag decides between putting the value back and removing it.
    const bool wasSet = qEnvironmentVariableIsSet("APPIMAGE");
    // current() and mainApp() take no environment, so the variable of the process itself has to
    // change. The checks up to the restoring line are EXPECTs, because a failed ASSERT would
    // return early and leave the value in place for later tests.
    qputenv("APPIMAGE", image.toUtf8());
    EXPECT_EQ(AppLocation::current(), (AppLocation{true, image}));
    EXPECT_EQ(LoginItem::mainApp().program(), image);
    wasSet ? qputenv("APPIMAGE", saved) : qunsetenv("APPIMAGE");
    // The same call now names a different program, so the location is worked out on each call and
    // not remembered from the first.
    EXPECT_EQ(LoginItem::mainApp().program(), QCoreApplication::applicationFilePath());
    EXPECT_EQ(LoginItem::mainApp().entryPath(), LoginItem::autostartFolder(QProcessEnvironment::systemEnvironment())
                                                    + QStringLiteral("/ai.kestrova.Kestrova.desktop"));
}

}  // namespace
