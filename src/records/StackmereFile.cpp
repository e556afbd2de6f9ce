/*
 * Moves a file entry between its JSON form and a flat record, and answers questions about that
 * record. The server's words for visibility and permission are stored untouched and interpreted at
 * every call, so a word this code doesn't know stays in the record while the readers report
 * unknown. A record and a StackmereFileRef can be made from each other, though the way back needs
 * a bucket and an object key. The location line is built on the interpreted values first and falls
 * back to the folder part of the object key.
 */
#include "records/StackmereFile.h"

#include "records/Json.h"
#include "records/RecordHash.h"

namespace {

// The key without its last "/"-separated component, the way path texts drop one:
// trailing slashes are ignored, "a" gives "", "/a" gives "/".
QString parentPath(QString path)
{
    // The size check keeps a lone "/" from being chopped away: "///" shrinks to "/", and "a/b//"
    // to "a/b".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    if (slash == 0)
        return QStringLiteral("/");
    path.truncate(slash);
    // Doubled separators leave a slash at the cut: "a//b" is cut at index 2 to "a/", and this loop
    // makes it "a".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

}  // namespace

StackmereFile StackmereFile::fromJson(const QJsonObject &o)
{
    StackmereFile f;
    f.filename = json::text(o, QStringLiteral("filename"));
    f.size = json::optInt64(o, QStringLiteral("size"));
    f.uploadedAt = json::optText(o, QStringLiteral("uploaded_at"));
    // The object key is "s3_key" here but "key" in the JSON of StackmereFileRef, so the two forms
    // can't be read in place of each other.
    f.s3Key = json::optText(o, QStringLiteral("s3_key"));
    f.bucket = json::optText(o, QStringLiteral("bucket"));
    f.fileId = json::optText(o, QStringLiteral("file_id"));
    f.revision = json::optInt64(o, QStringLiteral("revision"));
    f.etag = json::optText(o, QStringLiteral("etag"));
    f.customerId = json::optText(o, QStringLiteral("customer_id"));
    f.roleId = json::optText(o, QStringLiteral("role_id"));
    f.visibilityRaw = json::optText(o, QStringLiteral("visibility"));
    f.permissionRaw = json::optText(o, QStringLiteral("permission"));
    f.canShare = json::optFlag(o, QStringLiteral("can_share"));
    f.canDelete = json::optFlag(o, QStringLiteral("can_delete"));
    f.canEdit = json::optFlag(o, QStringLiteral("can_edit"));
    f.canExternalLink = json::optFlag(o, QStringLiteral("can_external_link"));
    f.sharedFromRole = json::optText(o, QStringLiteral("shared_from_role"));
    return f;
}

// The keys must stay the same as in fromJson, or a record written here loses that field when it is
// read back. A new field needs a line in both and in qHash.
QJsonObject StackmereFile::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("filename"), filename);
    json::put(o, QStringLiteral("size"), size);
    json::put(o, QStringLiteral("uploaded_at"), uploadedAt);
    json::put(o, QStringLiteral("s3_key"), s3Key);
    json::put(o, QStringLiteral("bucket"), bucket);
    json::put(o, QStringLiteral("file_id"), fileId);
    json::put(o, QStringLiteral("revision"), revision);
    json::put(o, QStringLiteral("etag"), etag);
    json::put(o, QStringLiteral("customer_id"), customerId);
    json::put(o, QStringLiteral("role_id"), roleId);
    json::put(o, QStringLiteral("visibility"), visibilityRaw);
    json::put(o, QStringLiteral("permission"), permissionRaw);
    json::put(o, QStringLiteral("can_share"), canShare);
    json::put(o, QStringLiteral("can_delete"), canDelete);
    json::put(o, QStringLiteral("can_edit"), canEdit);
    json::put(o, QStringLiteral("can_external_link"), canExternalLink);
    json::put(o, QStringLiteral("shared_from_role"), sharedFromRole);
    return o;
}

// Size, upload time, visibility, permission and the flags stay none, so visibility() and
// permission() give unknown and locationLabel() works from the key alone. The customer and role
// ids become present even when the reference holds them empty. Such a record has the same id() as
// one where they are none, but doesn't compare equal to it.
StackmereFile StackmereFile::fromRef(const StackmereFileRef &ref)
{
    StackmereFile f;
    f.filename = ref.filename;
    f.s3Key = ref.key;
    f.bucket = ref.bucket;
    f.fileId = ref.fileId;
    f.etag = ref.etag;
    f.customerId = ref.customerId;
    f.roleId = ref.roleId;
    return f;
}

QString StackmereFile::id() const
{
    // The "key:" prefix keeps an object key from being taken for a file id with the same text.
    // With customer "c1", no role, bucket "b", key "x/a.txt" and no file id, the result is
    // "c1||b|key:x/a.txt"; the separators stay for missing parts, so the positions don't shift.
    const QString last = fileId ? *fileId : QStringLiteral("key:") + s3Key.value_or(QString());
    return customerId.value_or(QString()) + QLatin1Char('|') + roleId.value_or(QString()) + QLatin1Char('|')
           + bucket.value_or(QString()) + QLatin1Char('|') + last;
}

std::optional<StackmereFileRef> StackmereFile::ref() const
{
    // Bucket and key together locate the object, so a missing or empty one gives no reference. The
    // customer and role ids aren't required and become empty texts below.
    if (!bucket || bucket->isEmpty() || !s3Key || s3Key->isEmpty())
        return std::nullopt;
    StackmereFileRef r;
    r.customerId = customerId.value_or(QString());
    r.roleId = roleId.value_or(QString());
    r.bucket = *bucket;
    r.key = *s3Key;
    r.fileId = fileId;
    // An empty etag is left out, so a reference made here carries either none or a text with
    // content.
    if (etag && !etag->isEmpty())
        r.etag = etag;
    r.filename = filename;
    return r;
}

StackmereFile::Visibility StackmereFile::visibility() const
{
    // A missing word is looked up as an empty text, which matches no raw value, and so ends as
    // unknown just like an unfamiliar word.
    return visibilityFromRaw(visibilityRaw.value_or(QString())).value_or(Visibility::unknown);
}

StackmereFile::Permission StackmereFile::permission() const
{
    return permissionFromRaw(permissionRaw.value_or(QString())).value_or(Permission::unknown);
}

// Shared and legacy files are described by who shared them, and only the other files by their
// folder. The order matters: a shared file's folder is not shown, even when its key has one.
std::optional<QString> StackmereFile::locationLabel() const
{
    switch (visibility()) {
    case Visibility::shared:
        switch (permission()) {
        case Permission::viewer:
            return QStringLiteral("Shared with you \u00B7 View");
        case Permission::editor:
            return QStringLiteral("Shared with you \u00B7 Edit");
        case Permission::revoked:
            return QStringLiteral("Shared with you \u00B7 Revoked");
        // Neither value adds a suffix; both leave the inner switch for the plain label below it.
        case Permission::owner:
        case Permission::unknown:
            break;
        }
        return QStringLiteral("Shared with you");
    case Visibility::legacy:
        if (sharedFromRole && !sharedFromRole->isEmpty())
            return QStringLiteral("Shared from ") + *sharedFromRole;
        return QStringLiteral("Legacy shared");
    case Visibility::private_:
    case Visibility::unknown:
        break;
    }
    if (!s3Key)
        return std::nullopt;
    // "reports/q1/a.pdf" gives "reports/q1", which is shown. "a.pdf" gives an empty folder and
    // "uploads/x/a.pdf" gives "uploads/x", and both yield none.
    const QString folder = parentPath(*s3Key);
    // The slash in "uploads/" limits the match to real subfolders: a folder named "uploads-old" is
    // still shown.
    if (folder.isEmpty() || folder == QLatin1String("uploads") || folder.startsWith(QLatin1String("uploads/")))
        return std::nullopt;
    return folder;
}

std::optional<StackmereFile::Visibility> StackmereFile::visibilityFromRaw(const QString &raw)
{
    // Matching goes through rawValue(), so each word is spelled in one place. The comparison is
    // exact and case-sensitive: "Shared" gives none. A new enumerator must join this list, or its
    // word would not be recognised.
    for (auto v : {Visibility::private_, Visibility::shared, Visibility::legacy, Visibility::unknown}) {
        if (raw == rawValue(v))
            return v;
    }
    return std::nullopt;
}

std::optional<StackmereFile::Permission> StackmereFile::permissionFromRaw(const QString &raw)
{
    // Works like visibilityFromRaw: the word "unknown" gives the unknown value, while an unlisted
    // word gives none, and permission() folds both into unknown.
    for (auto p :
         {Permission::owner, Permission::viewer, Permission::editor, Permission::revoked, Permission::unknown}) {
        if (raw == rawValue(p))
            return p;
    }
    return std::nullopt;
}

QString StackmereFile::rawValue(Visibility v)
{
    // Without a default case, compilers can warn when a new enumerator has no word here.
    switch (v) {
    case Visibility::private_:
        return QStringLiteral("private");
    case Visibility::shared:
        return QStringLiteral("shared");
    case Visibility::legacy:
        return QStringLiteral("legacy");
    case Visibility::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString StackmereFile::rawValue(Permission p)
{
    switch (p) {
    case Permission::owner:
        return QStringLiteral("owner");
    case Permission::viewer:
        return QStringLiteral("viewer");
    case Permission::editor:
        return QStringLiteral("editor");
    case Permission::revoked:
        return QStringLiteral("revoked");
    case Permission::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

size_t qHash(const StackmereFile &f, size_t seed)
{
    // Equality compares all fields, and the same ones go in here. Equal records must hash equal,
    // so nothing may be added that equality ignores.
    return recordhash::all(seed, f.filename, f.size, f.uploadedAt, f.s3Key, f.bucket, f.fileId, f.revision, f.etag,
                           f.customerId, f.roleId, f.visibilityRaw, f.permissionRaw, f.canShare, f.canDelete, f.canEdit,
                           f.canExternalLink, f.sharedFromRole);
}
