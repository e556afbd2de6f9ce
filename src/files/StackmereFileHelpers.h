#pragma once

#include "base/FileCopy.h"
#include "records/StackmereFile.h"
#include "records/StackmereFileRef.h"
#include "records/StackmereScope.h"
#include "ui/DisplayTexts.h"

#include <QDateTime>
#include <QString>

#include <optional>

class QMimeData;
class StackmereStore;

// What every view that shows stored files shares, so that a file looks and behaves
// the same in the storage window, the picker and the main window.

// The drag type of a stored file's reference: its compact JSON as UTF-8.
QString smfileType();

// The name a file is shown by: the last path component of its `filename`.
QString displayName(const StackmereFile &file);

// The symbol of a stored file, chosen by the extension of its display name.
QString fileIconName(const StackmereFile &file);

// The file's exact reference as compact JSON text, the payload of a dragged file;
// none for a file without one.
std::optional<QString> dragPayloadJSON(const StackmereFile &file);

// A stored-file reference read from a drop or a paste. Any local program can put
// such a payload on the clipboard or in a drag, so it is taken only when its text
// begins with "{", decodes as a reference, and names the scope's customer and
// Tovrin (the bound account's and the chat's); none otherwise.
std::optional<StackmereFileRef> readDragPayload(const QByteArray &payload, const StackmereScope &scope);
// The same for whatever a drop or a paste carries under the stored-file type; none
// without a scope for the Tovrin (the store not bound) or without that type.
std::optional<StackmereFileRef> droppedFileRef(const QMimeData *data, const StackmereStore &store,
                                               const std::optional<QString> &roleId);

// Copies a file the user picked (or dropped) to `destination` inside our staging
// folder, replacing whatever item is there. The copy never writes through a
// symbolic link: a destination whose folder resolves outside the staging folder is
// refused, and the file is created anew (an existing link at its place is removed,
// not followed). False when the copy failed or `cancel` was thrown (`failure` says
// which); nothing is left at `destination` then.
bool copySecurityScopedReplacing(const QString &source, const QString &destination,
                                 const FileWorkCancel *cancel = nullptr, CopyFailure *failure = nullptr);
