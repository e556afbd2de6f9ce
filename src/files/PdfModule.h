#pragma once

// PDF pages in the preview come from a module of their own (kestrova-pdf.so), loaded
// with the first PDF shown: the PDF engine is large, and most launches show none.

#include <QString>
#include <QStringList>

class QWidget;

namespace PdfModule {

// Raised whenever Api changes, so that a module of another build is refused.
inline constexpr int abiVersion = 1;

// What the module offers. It lives as long as the process.
struct Api {
    int abiVersion;
    // A page view with a document of its own, as a child of `parent`.
    QWidget *(*createView)(QWidget *parent);
    // Opens `path` in a view from createView: true when it has a page to show; on
    // false the view holds no document.
    bool (*open)(QWidget *view, const QString &path);
    // Lets go of the view's document and its file.
    void (*close)(QWidget *view);
    // Zooms the pages to the view's width.
    void (*fitWidth)(QWidget *view);
};

// The module's functions, loaded on the first call; nullptr when it cannot be loaded,
// with the reason, in words for the user, in `*problem`.
const Api *api(QString *problem = nullptr);

// Where the module is looked for, in order: lib/kestrova beside the program's folder
// (an installed program in bin/, a test program in its own folder of the build), then
// lib/kestrova inside it (the program in the build folder).
QStringList searchPaths();

// Loads the first of `paths` that exists; what api() does with searchPaths().
const Api *load(const QStringList &paths, QString *problem);

}  // namespace PdfModule
