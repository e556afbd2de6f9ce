#pragma once

#include "records/StackmereScope.h"

#include <QCoroTask>
#include <QString>

#include <optional>

// Where picked, dropped and photographed files wait before the uploader takes them.
// Every place has a new UUID of its own, so two files of one name never collide.

// The staged copy of one upload: the scope's cache folder for "upload:" and a new
// UUID, then the file's safe name. The folder is made (private, marked as a staging
// folder of ours, so that the uploader removes it with the job).
QString uploadStagingURL(const StackmereScope &scope, const QString &name);

// The first copy of a picked photo: the temporary folder's "kvt-stackmere",
// "staging", a new UUID's folder, then the safe name. None when the folder can't
// be made.
std::optional<QString> photoStagingURL(const QString &name);

// Moves a picked photo into its upload staging place (anything there is replaced)
// and removes the photo's own staging folder; the place it ended up at, which is
// the photo's first copy when the move failed.
QString movePickedFile(const QString &picked, const QString &staged);

// Removes a picked photo's first copy with its own folder (only one of ours).
void removePickedFile(const QString &picked);

// One photo as the photo picker delivers it: its copy in the photo staging folder
// and the name the library handed over.
struct PickedMediaFile {
    QString url;
    std::optional<QString> originalName;

    // Loads a picked image: copies it (off the main thread) into its photo staging
    // place. None when the place can't be made or the copy fails.
    static QCoro::Task<std::optional<PickedMediaFile>> transferRepresentation(QString received);
};
