/*
 * Finds the path for starting the client again: current() passes the process's environment and
 * executable to from(), which prefers a valid image path and falls back to the executable.
 */
#include "platform/AppLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

AppLocation AppLocation::current()
{
    return from(QProcessEnvironment::systemEnvironment(), QCoreApplication::applicationFilePath());
}

AppLocation AppLocation::from(const QProcessEnvironment &environment, const QString &executable)
{
    const QString image = appImagePath(environment);
    if (!image.isEmpty())
        return AppLocation{true, image};
    return AppLocation{false, executable.isEmpty() ? QString() : QDir::cleanPath(executable)};
}

QString AppLocation::appImagePath(const QProcessEnvironment &environment)
{
    const QString value = environment.value(QStringLiteral("APPIMAGE"));
    // A relative value would depend on the working directory.
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        return {};
    const QFileInfo info(value);
    // Also false for a directory or a missing file.
    if (!info.isFile())
        return {};
    return QDir::cleanPath(info.absoluteFilePath());
}
