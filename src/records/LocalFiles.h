#pragma once

#include "records/StackmereScope.h"

#include <QByteArray>
#include <QString>

// Local folder and file names for stored files: hashed per account, scope and item
// under the temporary folder, so nothing from outside chooses a path.

// Lower-case hexadecimal SHA-256 of the text's UTF-8 bytes (64 digits).
QString sha256Hex(const QString &text);

// Two lower-case hexadecimal digits per byte of a digest.
QString hexString(const QByteArray &digest);

// temporary folder / "kvt-stackmere" / sha(account) / sha(customer|role) / sha(a)-sha(b),
// created (private to the user) with its parents. A failure to create it is ignored;
// a later write there reports its own failure. Same inputs, same folder.
QString cacheDirectory(const StackmereScope &scope, const QString &a, const QString &b);

// One plain, non-empty file name that stays inside its folder, whatever the input:
// control characters dropped, "/", ":" and "\" made "_", outer white space trimmed,
// leading dots removed, "file" when nothing is left, at most 180 characters with the
// extension kept, and never more than 255 bytes of UTF-8.
QString sanitizeFilename(const QString &name);

// The last "/"-separated component of a key or name, the way path texts take it:
// trailing slashes are ignored, "reports/Q1.pdf" gives "Q1.pdf", "/" stays "/".
QString lastPathComponent(const QString &path);

// Moves the file `source` to `destination`, replacing what is there in one step:
// until the new file is in place the earlier one stays as it was. False, with
// both left as they were, when the move fails.
bool replaceFile(const QString &source, const QString &destination);

// Removes the account's local copies and the shared staging folder; failures are ignored.
void clearLocalFiles(const QString &accountId);
