#pragma once

#include <QProcessEnvironment>
#include <QString>

// Where the running client lives on disk. A client shipped as a single-file
// application image (AppImage) runs from a private mount that disappears when it
// quits; what the user installed, moves or starts at login is the image file,
// whose path the image's runtime puts in "APPIMAGE".
struct AppLocation {
    // True when running from an application image.
    bool isAppImage = false;
    // The file to start this client again: the image file when `isAppImage`,
    // else the running executable. Absolute and clean.
    QString path;

    // The location of this process.
    static AppLocation current();

    // Same, from the given environment and running executable (for tests).
    static AppLocation from(const QProcessEnvironment &environment, const QString &executable);

    // The image file named by "APPIMAGE" when it is an absolute path to an
    // existing file; empty otherwise (unset, relative or stale values are not trusted).
    static QString appImagePath(const QProcessEnvironment &environment);

    bool operator==(const AppLocation &) const = default;
};
