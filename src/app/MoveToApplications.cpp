/*
 * Offers to relocate a running AppImage into the user's Applications folder and carries out the
 * move once it is accepted. promptMoveToApplications asks destinationFor for a target and stops
 * when there is none; the accept button queues move, which copies with copyReplacing, deletes the
 * source unless keepsSource objects, launches the copy and ends this process. Failure reasons
 * travel as optional strings, where an empty optional means success, and end up in showFailure.
 * Nothing is kept between calls: paths and hooks are captured by value, so they outlive the alert.
 */
#include "app/MoveToApplications.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

namespace {

bool isInside(const QString &path, const QString &folder)
{
    // The added slash keeps out siblings that merely start alike: "/home/a/Applications2/x" is not
    // inside "/home/a/Applications". Only the folder is cleaned here, so the caller passes a path
    // that is already clean.
    const QString prefix = QDir::cleanPath(folder) + QLatin1Char('/');
    return path.startsWith(prefix);
}

void showFailure(const QString &reason, QWidget *parent)
{
    // open() returns at once, so the alert lives on the heap and deletes itself when closed.
    auto *alert = new QMessageBox(parent);
    alert->setObjectName(QStringLiteral("moveFailedAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(QStringLiteral("Kestrova"));
    // The reason can carry file names, which must not be read as markup.
    alert->setTextFormat(Qt::PlainText);
    alert->setText(QStringLiteral("Couldn’t move it automatically"));
    alert->setInformativeText(
        QStringLiteral("Please drag Kestrova into your Applications folder yourself, then open it from there.")
        + QStringLiteral("\n\n") + reason);
    alert->setStandardButtons(QMessageBox::Ok);
    alert->open();
}

// The order matters: the source goes only after a successful copy, and the process ends only after
// the copy has started. Each failure returns early and leaves this process running.
void move(const QString &source, const QString &destination, const MoveToApplications::Hooks &hooks)
{
    QWidget *parent = hooks.alertParent ? hooks.alertParent() : nullptr;
    if (const std::optional<QString> failure = MoveToApplications::copyReplacing(source, destination)) {
        showFailure(*failure, parent);
        return;
    }
    // The copy is what counts; a source that stays behind does no harm.
    if (!MoveToApplications::keepsSource(source))
        QFile::remove(source);

    const bool started = hooks.launch ? hooks.launch(destination) : QProcess::startDetached(destination, {});
    if (!started) {
        // Quitting now would leave the user with nothing running.
        showFailure(QStringLiteral("The moved copy could not be started."), parent);
        return;
    }
    if (hooks.terminate)
        hooks.terminate();
    else
        QCoreApplication::quit();
}

}  // namespace

std::optional<QString> MoveToApplications::destinationFor(const AppLocation &location, const QString &homePath)
{
    // An empty home would turn the target into a relative path.
    if (!location.isAppImage || location.path.isEmpty() || homePath.isEmpty())
        return std::nullopt;
    // Cleaning comes before the prefix tests: "/home/a/Applications/../K.AppImage" becomes
    // "/home/a/K.AppImage", which is correctly seen as outside the folder.
    const QString path = QDir::cleanPath(location.path);
    if (path.startsWith(QStringLiteral("/Applications/")) || path.contains(QStringLiteral("/DerivedData/"))
        || path.contains(QStringLiteral("/Build/Products/")))
        return std::nullopt;
    const QString applications = QDir(homePath).filePath(QStringLiteral("Applications"));
    if (isInside(path, applications))
        return std::nullopt;
    // The file name is kept, so "/home/a/Downloads/K.AppImage" goes to
    // "/home/a/Applications/K.AppImage" and replaces a file of that name there.
    return QDir(applications).filePath(QFileInfo(path).fileName());
}

bool MoveToApplications::keepsSource(const QString &sourcePath)
{
    for (const QString &mounted : {QStringLiteral("/media/"), QStringLiteral("/run/media/"), QStringLiteral("/mnt/")})
        if (sourcePath.startsWith(mounted))
            return true;
    // Deleting a file needs write access to its folder, not to the file itself.
    return !QFileInfo(QFileInfo(sourcePath).absolutePath()).isWritable();
}

std::optional<QString> MoveToApplications::copyReplacing(const QString &source, const QString &destination)
{
    const QFileInfo target(destination);
    if (!QDir().mkpath(target.absolutePath()))
        return QStringLiteral("The folder “%1” could not be created.").arg(target.absolutePath());

    // exists() follows links and is false for a dangling one, which would still block the copy;
    // isSymLink() catches that case.
    if (target.exists() || target.isSymLink()) {
        // Only a file (or a link) is replaced; a folder of that name is left alone.
        if (target.isDir() && !target.isSymLink())
            return QStringLiteral("A folder named “%1” is in the way.").arg(target.fileName());
        // The old entry has to go first because QFile::copy refuses to overwrite. Removing a link
        // leaves its target untouched.
        QFile old(destination);
        if (!old.remove())
            return old.errorString();
    }

    QFile file(source);
    if (!file.copy(destination))
        return file.errorString();
    QFile copy(destination);
    // Keeps the source's permissions and adds read and execute for the owner, which launching the
    // copy needs.
    copy.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    return std::nullopt;
}

void promptMoveToApplications(const AppLocation &location, const QString &homePath, MoveToApplications::Hooks hooks)
{
    const QString home = homePath.isEmpty() ? QDir::homePath() : homePath;
    const std::optional<QString> destination = MoveToApplications::destinationFor(location, home);
    if (!destination)
        return;

    auto *alert = new QMessageBox(hooks.alertParent ? hooks.alertParent() : nullptr);
    alert->setObjectName(QStringLiteral("moveToApplicationsAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowTitle(QStringLiteral("Kestrova"));
    alert->setTextFormat(Qt::PlainText);
    alert->setText(QStringLiteral("Move Kestrova to your Applications folder?"));
    alert->setInformativeText(QStringLiteral(
        "Kestrova needs to run from Applications for sign-in (passkeys) to work. Move it there and reopen?"));
    QPushButton *moveButton = alert->addButton(QStringLiteral("Move to Applications"), QMessageBox::AcceptRole);
    moveButton->setObjectName(QStringLiteral("moveButton"));
    QPushButton *notNow = alert->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    notNow->setObjectName(QStringLiteral("notNowButton"));
    alert->setDefaultButton(moveButton);

    const QString source = location.path;
    // The queued call uses the application as its context, not the alert, because the alert
    // deletes itself on closing. "Not Now" has no handler: it just closes the alert.
    QObject::connect(moveButton, &QPushButton::clicked, alert, [source, target = *destination, hooks] {
        // After the alert has gone, so that a failure alert does not stack on it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [source, target, hooks] { move(source, target, hooks); },
            Qt::QueuedConnection);
    });
    alert->open();
}
