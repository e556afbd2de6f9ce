/*
 * Keeps a login item as one desktop-entry file: registerItem composes and writes it, status reads
 * it back and compares it with what would be written now, and unregisterItem deletes it. All three
 * check the app id before they use the path built from it. Writing and checking share execLine, so
 * an entry this code wrote matches until the program's path changes. The file is the only record
 * of being registered; the object itself holds just the inputs.
 */
#include "platform/LoginItem.h"

#include "platform/AppLocation.h"
#include "platform/PlatformLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QSaveFile>

namespace {

const QString kGroup = QStringLiteral("[Desktop Entry]");
const QString kFallbackAppId = QStringLiteral("ai.kestrova.Kestrova");

// Characters that force an Exec argument into double quotes.
bool isReserved(QChar c)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c) || c == QLatin1Char('\r');
}

// The control characters for which escapeString has no escape. Tab, line feed and carriage return
// have one, so they pass.
bool isUnrepresentable(QChar c)
{
    const char16_t u = c.unicode();
    if (u == u'\t' || u == u'\n' || u == u'\r')
        return false;
    return u < 0x20 || u == 0x7f;
}

// A desktop-entry string value: backslash and the three escapable control
// characters are written as escapes; a leading space would be trimmed, so it too.
QString escapeString(const QString &value)
{
    QString out;
    out.reserve(value.size() + 8);
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        switch (c.unicode()) {
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u' ':
            // Only the first position needs the escape: " a b" becomes "\sa b".
            out += i == 0 ? QStringLiteral("\\s") : QStringLiteral(" ");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The keys of the main group of a desktop entry, values as written.
QHash<QString, QString> readMainGroup(const QByteArray &bytes)
{
    QHash<QString, QString> keys;
    bool inGroup = false;
    const QList<QByteArray> lines = bytes.split('\n');
    for (const QByteArray &raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Another group's header switches reading off again, so an Exec key under a desktop
            // action is not mistaken for the entry's own.
            inGroup = line == kGroup;
            continue;
        }
        if (!inGroup)
            continue;
        // Only the first "=" splits the line, so a value may hold more of them. A line with no "="
        // (-1) or with nothing before it (0) is skipped.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        // The first occurrence wins; a later duplicate is an error in the file.
        if (!keys.contains(key))
            keys.insert(key, line.mid(eq + 1).trimmed());
    }
    return keys;
}

// entryPath appends the suffix itself, so a name that already has it would end in
// ".desktop.desktop".
QString strippedDesktopSuffix(QString name)
{
    if (name.endsWith(QStringLiteral(".desktop")))
        name.chop(8);
    return name;
}

}  // namespace

// m_what is built from the member because the parameter has been moved from by then. This relies
// on m_description being declared before m_what.
LoginItemError::LoginItemError(Code code, QString description)
    : m_code(code)
    , m_description(std::move(description))
    , m_what(m_description.toStdString())
{}

LoginItem::LoginItem(QString appId, QString program, QString autostartFolder, QString displayName)
    : m_appId(std::move(appId))
    , m_program(std::move(program))
    , m_folder(std::move(autostartFolder))
    , m_displayName(std::move(displayName))
{}

LoginItem LoginItem::mainApp()
{
    QString appId = strippedDesktopSuffix(QGuiApplication::desktopFileName());
    if (appId.isEmpty())
        appId = kFallbackAppId;
    return LoginItem(appId, AppLocation::current().path, autostartFolder(QProcessEnvironment::systemEnvironment()));
}

QString LoginItem::autostartFolder(const QProcessEnvironment &environment)
{
    // Relative values are invalid and ignored, as for every XDG base folder.
    QString config = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir(QDir::homePath()).filePath(QStringLiteral(".config"));
    return QDir::cleanPath(QDir(config).filePath(QStringLiteral("autostart")));
}

QString LoginItem::execLine(const QString &program)
{
    // A first pass over the whole path, since the opening quote has to be written before the
    // character that calls for it is reached.
    bool quote = false;
    for (const QChar c : program) {
        if (isUnrepresentable(c))
            throw LoginItemError(LoginItemError::Code::unrepresentablePath,
                                 QStringLiteral("The application’s path contains control characters "
                                                "that an autostart entry cannot hold."));
        quote = quote || isReserved(c);
    }

    QString argument;
    argument.reserve(program.size() + 8);
    if (quote)
        argument += QLatin1Char('"');
    for (const QChar c : program) {
        // A single "%" starts a field code in an Exec line, so it is doubled whether or not the
        // argument is quoted.
        if (c == QLatin1Char('%')) {
            argument += QStringLiteral("%%");
            continue;
        }
        // These four stay special inside double quotes. The path /a$b becomes "/a\$b" here, and
        // escapeString then doubles the backslash, giving "/a\\$b" in the file.
        if (quote && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')))
            argument += QLatin1Char('\\');
        argument += c;
    }
    if (quote)
        argument += QLatin1Char('"');
    // The string-value escapes apply before the quoting rules when the line is read,
    // so they are applied last here (a quoted backslash ends up as four).
    return escapeString(argument);
}

QString LoginItem::entryPath() const
{
    return QDir(m_folder).filePath(m_appId + QStringLiteral(".desktop"));
}

// The id becomes a file name inside the autostart folder. With no slash allowed and no leading dot
// it cannot point outside that folder or name a hidden file.
void LoginItem::validateAppId() const
{
    static const QString allowed = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-");
    bool ok = !m_appId.isEmpty() && m_appId.size() <= 255 && !m_appId.startsWith(QLatin1Char('.'));
    for (const QChar c : m_appId)
        ok = ok && allowed.contains(c);
    if (!ok)
        throw LoginItemError(LoginItemError::Code::invalidAppId,
                             QStringLiteral("“%1” cannot name an autostart entry.").arg(m_appId));
}

LoginItem::Status LoginItem::status() const
{
    // validateAppId and execLine report by throwing; here either failure just means that no valid
    // entry can exist.
    try {
        validateAppId();
        if (m_program.isEmpty() || !QDir::isAbsolutePath(m_program))
            return Status::notRegistered;
        QFile file(entryPath());
        if (!file.open(QIODevice::ReadOnly))
            return Status::notRegistered;
        // An entry is a few lines; anything far larger is not ours.
        const QByteArray bytes = file.read(64 * 1024);
        const auto keys = readMainGroup(bytes);
        // Values are compared as written, still escaped, which is also the form execLine returns.
        // A missing key reads as an empty string, so an absent Hidden or X-GNOME-Autostart-enabled
        // leaves the item enabled, while an absent Type or Exec does not.
        const bool enabled = keys.value(QStringLiteral("Type")) == QStringLiteral("Application")
                             && keys.value(QStringLiteral("Hidden")) != QStringLiteral("true")
                             && keys.value(QStringLiteral("X-GNOME-Autostart-enabled")) != QStringLiteral("false")
                             && keys.value(QStringLiteral("Exec")) == execLine(m_program);
        return enabled ? Status::enabled : Status::notRegistered;
    } catch (const LoginItemError &e) {
        qCDebug(lcPlatform) << "Login item counts as not registered:" << e.localizedDescription();
        return Status::notRegistered;
    }
}

void LoginItem::registerItem() const
{
    validateAppId();
    if (m_program.isEmpty() || !QDir::isAbsolutePath(m_program))
        throw LoginItemError(LoginItemError::Code::noExecutable,
                             QStringLiteral("The location of the running application is unknown."));
    // Built before the folder is made, so a path that cannot be represented throws with nothing
    // changed on disk.
    const QString exec = execLine(m_program);

    // Also succeeds when the folder already exists.
    if (!QDir().mkpath(m_folder))
        throw LoginItemError(LoginItemError::Code::cannotCreateFolder,
                             QStringLiteral("Could not create the autostart folder “%1”.").arg(m_folder));

    QString text;
    text += kGroup + QLatin1Char('\n');
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Version=1.5\n");
    // Escaping keeps a line feed in the name from starting a new line, and with it another key, in
    // the entry.
    text += QStringLiteral("Name=") + escapeString(m_displayName) + QLatin1Char('\n');
    text += QStringLiteral("Exec=") + exec + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n");

    const QString path = entryPath();
    // The text goes to a temporary file that replaces the entry at commit, so a failure before
    // that leaves an older entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        throw LoginItemError(LoginItemError::Code::cannotWrite,
                             QStringLiteral("Could not write the autostart entry “%1”: %2")
                                 .arg(path, file.errorString()));
}

// Unlike registerItem this does not look at the program, so an entry can be removed even when the
// program's location is unknown or the entry starts another copy.
void LoginItem::unregisterItem() const
{
    validateAppId();
    const QString path = entryPath();
    QFile file(path);
    // A dangling symlink is not "existing" but still an entry to remove.
    if (!QFileInfo(path).isSymLink() && !file.exists())
        return;
    // For a symlink this removes the link and not the file it points to.
    if (!file.remove())
        throw LoginItemError(LoginItemError::Code::cannotRemove,
                             QStringLiteral("Could not remove the autostart entry “%1”: %2")
                                 .arg(path, file.errorString()));
}
