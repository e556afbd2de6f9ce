/*
 * Maps stored files to what the views show and carries their references through drag and drop. A
 * dragged file's reference goes out as JSON text from dragPayloadJSON and comes back through
 * droppedFileRef, which finds the scope and leaves the decoding and checks to readDragPayload. The
 * drag half and the drop half must agree on the type name and on the text starting with a brace.
 * Separately, copySecurityScopedReplacing puts a picked file into the staging folder and cleans up
 * after a failed copy.
 */
#include "files/StackmereFileHelpers.h"

#include "base/FileCopy.h"
#include "files/FilesLog.h"
#include "records/LocalFiles.h"
#include "storage/StackmereStore.h"
#include "storage/StackmereUploader.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

QString extensionOf(const QString &name)
{
    // Only the last dot counts: "a.tar.gz" gives "gz", "Report.PDF" gives "pdf", and a name
    // without a dot or ending in one gives an empty string.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

}  // namespace

QString smfileType()
{
    return QStringLiteral("ai.kestrova.smfile");
}

QString displayName(const StackmereFile &file)
{
    return lastPathComponent(file.filename);
}

QString fileIconName(const StackmereFile &file)
{
    // Taken from the display name, so a dot in a folder does not count: "docs.v2/readme" has no
    // extension and gets the plain "doc" symbol.
    const QString extension = extensionOf(displayName(file));
    static const QList<QPair<QStringList, QString>> table = {
        {{QStringLiteral("pdf")}, QStringLiteral("doc.richtext")},
        {{QStringLiteral("xlsx"), QStringLiteral("xls"), QStringLiteral("csv")}, QStringLiteral("tablecells")},
        {{QStringLiteral("json"), QStringLiteral("xml"), QStringLiteral("yaml"), QStringLiteral("yml")},
         QStringLiteral("curlybraces")},
        {{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("gif"),
          QStringLiteral("webp"), QStringLiteral("heic")},
         QStringLiteral("photo")},
        {{QStringLiteral("pptx"), QStringLiteral("ppt")}, QStringLiteral("rectangle.on.rectangle")},
        {{QStringLiteral("docx"), QStringLiteral("doc"), QStringLiteral("txt"), QStringLiteral("md")},
         QStringLiteral("doc.text")},
    };
    if (!extension.isEmpty()) {
        for (const auto &[extensions, symbol] : table) {
            if (extensions.contains(extension))
                return symbol;
        }
    }
    return QStringLiteral("doc");
}

std::optional<QString> dragPayloadJSON(const StackmereFile &file)
{
    const std::optional<StackmereFileRef> ref = file.ref();
    // A file without a reference cannot be dragged as a stored file, so callers must handle the
    // empty result.
    if (!ref)
        return std::nullopt;
    const QByteArray bytes = QJsonDocument(ref->toJson()).toJson(QJsonDocument::Compact);
    if (bytes.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

bool copySecurityScopedReplacing(const QString &source, const QString &destination, const FileWorkCancel *cancel,
                                 CopyFailure *failure)
{
    CopyFailure ignored = CopyFailure::none;
    // Later steps write the cause through this pointer without testing it, so it falls back to a
    // local when the caller passes none.
    CopyFailure *why = failure ? failure : &ignored;
    *why = CopyFailure::write;
    // There is no sandbox access to start or end here; what needs guarding is the
    // destination. Its folder must really be inside our staging folder, links resolved.
    const QFileInfo target(destination);
    // This tests the folder holding the destination, before anything is removed or created, so a
    // refusal leaves the disk untouched.
    if (!StackmereUploader::liesInside(target.absolutePath(), StackmereUploader::stagingRoot()))
        return false;
    // Any item already there goes first (a link is removed, not followed); a folder stays.
    if (target.isSymLink() || target.isFile())
        QFile::remove(destination);

    QFile in;
    if (!openCopySource(in, source, why))
        return false;
    QFile out(destination);
    // Created anew: this fails instead of following a link planted after the removal.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *why = errno == ENOSPC || errno == EDQUOT ? CopyFailure::diskFull : CopyFailure::write;
        return false;
    }
    // The permissions are narrowed to the owner while the file is still empty, before any content
    // goes in.
    out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    bool ok = copyFileContents(in, out, -1, WriteBack::whenTheSystemDecides, cancel, why).has_value();
    // The flush stands left of the && so that it runs even after a failed copy, and a write error
    // held back by buffering still turns the result false.
    ok = out.flush() && ok;
    out.close();
    // The error is read after the close, so a failure while closing counts too.
    if (!ok || out.error() != QFileDevice::NoError) {
        if (*why == CopyFailure::none)
            *why = CopyFailure::write;
        QFile::remove(destination);
        return false;
    }
    return true;
}

std::optional<StackmereFileRef> readDragPayload(const QByteArray &payload, const StackmereScope &scope)
{
    // The test is on the very first byte, so even valid JSON with a leading space is refused.
    if (!payload.startsWith('{'))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    StackmereFileRef ref;
    try {
        ref = StackmereFileRef::fromJson(document.object());
    } catch (const std::exception &e) {
        qCDebug(lcFiles) << "Dropped payload is not a stored file:" << e.what();
        return std::nullopt;
    }
    if (ref.bucket.isEmpty() || ref.key.isEmpty())

        return std::nullopt;
    // Both ids must match: the right customer with another role is still refused.
    if (ref.customerId != scope.customerId || ref.roleId != scope.roleId)
        return std::nullopt;
    return ref;
}

std::optional<StackmereFileRef> droppedFileRef(const QMimeData *data, const StackmereStore &store,
                                               const std::optional<QString> &roleId)
{
    if (!data || !roleId || roleId->isEmpty() || !data->hasFormat(smfileType()))
        return std::nullopt;
    const std::optional<StackmereScope> scope = store.scope(roleId);
    if (!scope)
        return std::nullopt;
    return readDragPayload(data->data(smfileType()), *scope);
}
