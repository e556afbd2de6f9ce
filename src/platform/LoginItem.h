#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <exception>
#include <string>

// Why registering or unregistering the login item failed. The caller writes
// "LoginItem toggle failed: " followed by `localizedDescription()` to the log.
class LoginItemError : public std::exception {
public:
    enum class Code {
        invalidAppId,         // the identifier cannot name an entry file
        noExecutable,         // the running program's location is unknown or relative
        unrepresentablePath,  // the path holds control characters an entry cannot carry
        cannotCreateFolder,   // the autostart folder could not be made
        cannotWrite,          // the entry could not be written
        cannotRemove,         // the entry could not be removed
    };

    LoginItemError(Code code, QString description);

    Code code() const { return m_code; }
    const QString &localizedDescription() const { return m_description; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    Code m_code;
    QString m_description;
    std::string m_what;
};

// The client as a login item: an XDG autostart entry "<app id>.desktop" in the
// user's autostart folder whose Exec line starts this very program. Synchronous;
// used on the main thread.
//
// The item counts as enabled only while its entry is present, not hidden or
// switched off, and starts the program this item was made for; an entry left
// behind by a copy that has since moved counts as not registered, so enabling
// writes it afresh.
class LoginItem {
public:
    enum class Status { notRegistered, enabled };

    // `appId` names the entry file; `program` is the absolute path that the entry
    // starts; `autostartFolder` is where the entry lives.
    LoginItem(QString appId, QString program, QString autostartFolder, QString displayName = QStringLiteral("Kestrova"));

    // This application: its desktop file name (or the built-in identifier), the
    // location it runs from (the image file when it runs as an AppImage), and the
    // user's autostart folder.
    static LoginItem mainApp();

    // "$XDG_CONFIG_HOME/autostart", or "~/.config/autostart" when that is unset,
    // empty or not absolute.
    static QString autostartFolder(const QProcessEnvironment &environment);

    // The value of the Exec key (as it stands in the file) that starts `program`
    // with no arguments: quoted when it holds reserved characters, with "%" written
    // as "%%", then escaped as a desktop-entry string value.
    // Throws LoginItemError (unrepresentablePath) for control characters other
    // than tab, line feed and carriage return.
    static QString execLine(const QString &program);

    QString entryPath() const;
    const QString &appId() const { return m_appId; }
    const QString &program() const { return m_program; }

    Status status() const;

    // Writes the entry atomically, replacing any older one. Throws LoginItemError.
    void registerItem() const;

    // Removes the entry; nothing to remove is not a failure. Throws LoginItemError.
    void unregisterItem() const;

private:
    void validateAppId() const;

    QString m_appId;
    QString m_program;
    QString m_folder;
    QString m_displayName;
};
