/*
 * Scripts an in-memory file storage service on a FakeConsole, with listings, downloads, links,
 * sharing and multi-part uploads. The constructor registers the route handlers, and they share one
 * State with the public methods that seed and inspect it. A handler first settles which customer
 * is meant, then checks access, and only then touches files. An upload goes from begin, through
 * PUT routes scripted on demand for its parts, to complete or status, which join the parts into a
 * stored file. The stored list is kept newest first, and the listings and lookups rely on that
 * order.
 */
#include "fake/FakeStackmere.h"

#include "fake/SamplePdf.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>

namespace {

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

FakeAnswer ok(const QJsonObject &o)
{
    return FakeAnswer::json(200, compact(o));
}

// The body holds nothing but "error". Answers that need more fields, such as "role_required" or
// "quota_exceeded", build their JSON where they are returned.
FakeAnswer refusal(int status, const QString &error)
{
    return FakeAnswer::json(status, compact({{"error", error}}));
}

// UTC text with milliseconds and a fixed width, so comparing two stamps as strings also orders
// them by time; addFile and addFiles depend on that. A negative offset gives a time in the past.
QString stamp(qint64 offsetSeconds = 0)
{
    return QDateTime::currentDateTimeUtc().addSecs(offsetSeconds).toString(Qt::ISODateWithMs);
}

// Takes the text after the last slash: "uploads/a.pdf" gives "a.pdf", a name without a slash comes
// back whole, and a path ending in a slash gives an empty string.
QString lastComponent(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Text drawn into a PDF string: its delimiters and backslash escaped, plain ASCII only.
QByteArray pdfText(const QString &text)
{
    QByteArray out;
    for (const QChar c : text) {
        // This walks UTF-16 units, so a character stored as a surrogate pair turns into two
        // question marks.
        const char16_t u = c.unicode();
        if (u == '(' || u == ')' || u == '\\')
            out += '\\';
        // The backslash has already been written when the character needs one: "a(é)" becomes
        // "a\(?\)". An unescaped parenthesis could end the PDF string early.
        out += (u >= 0x20 && u < 0x7F) ? char(u) : '?';
    }
    return out;
}

}  // namespace

// Must be owned by a shared_ptr, because the part-urls handler receives only a reference and calls
// weak_from_this() to give its PUT routes a weak pointer.
struct FakeStackmere::State : std::enable_shared_from_this<FakeStackmere::State> {
    // `file` is the JSON that listings hand out and `bytes` is the content. The "size" in `file`
    // can differ from the real length when a test sets `listedSize`.
    struct Stored {
        QString customerId;
        QString roleId;
        QJsonObject file;
        QByteArray bytes;
    };
    struct Upload {
        QString id;
        QString customerId;
        QString roleId;
        QString filename;
        QString contentType;
        qint64 size = 0;
        qint64 partSize = 0;
        qint64 partCount = 0;
        // Keyed by part number, so iterating joins the parts in order however they arrived, and
        // sending a part again replaces it.
        QMap<qint64, QByteArray> parts;
        // Moves from uploading to published, directly or through verifying, or from uploading to
        // aborted. Nothing leaves published or aborted.
        enum class Stage { uploading, verifying, published, aborted } stage = Stage::uploading;
        // Counts only while verifying: complete sets it and each status request takes one off.
        int pollsLeft = 0;
        QJsonObject published;  // the receipt, once published
    };

    FakeConsole *console = nullptr;
    Options options;
    QList<Stored> stored;  // newest first
    // Entries stay after publishing or aborting, so a client can still ask for the outcome by
    // upload id.
    QHash<QString, Upload> uploads;
    // file_id → array of grants, one object per recipient with its own revision.
    QHash<QString, QJsonArray> grants;
    QJsonArray teammates;
    QHash<QString, std::pair<int, QByteArray>> failing;  // scope key → answer
    // Targets of the PUT routes already scripted, so asking for the same part URL again does not
    // script it twice.
    QSet<QByteArray> partRoutes;
    // Counts publications, with new versions of an existing file included; a repeated complete
    // adds nothing.
    int published = 0;
    // Goes into the seed of each new file id, so adding the same path twice gives two different
    // ids.
    int counter = 0;

    static QString scopeKey(const QString &customerId, const QString &roleId) { return customerId + u'|' + roleId; }

    // None when the request may use the customer's storage; else the refusal.
    std::optional<FakeAnswer> refuse(const FakeRequest &r, const QString &customerId) const
    {
        // With `customerOf` set, the session decides: an unknown session gets 401 and a customer
        // id other than the session's gets 403. Without it, a Bearer header is enough and the
        // named customer is taken as it comes.
        if (options.customerOf) {
            const std::optional<QString> who = options.customerOf(r);
            if (!who)
                return refusal(401, QStringLiteral("unauthorized"));
            if (!customerId.isEmpty() && customerId != *who)
                return refusal(403, QStringLiteral("That storage belongs to another account."));
            return std::nullopt;
        }
        if (!r.header("Authorization").startsWith("Bearer "))
            return refusal(401, QStringLiteral("unauthorized"));
        return std::nullopt;
    }

    // An id named in the request wins, else the session's customer is used. The result is empty
    // when the session is unknown, so handlers pass it to refuse() before they use it.
    QString customerFor(const FakeRequest &r, const QString &named) const
    {
        if (!named.isEmpty() || !options.customerOf)
            return named;
        return options.customerOf(r).value_or(QString());
    }

    // The pointers lead into `stored` and hold only until that list changes. Results keep its
    // order, newest first. Both ids must match exactly, so an empty role finds only the files that
    // have no role.
    QList<Stored *> inScope(const QString &customerId, const QString &roleId)
    {
        QList<Stored *> found;
        for (Stored &s : stored)
            if (s.customerId == customerId && s.roleId == roleId)
                found.append(&s);
        return found;
    }

    Stored *find(const QString &customerId, const QString &roleId, const QString &fileId, const QString &key)
    {
        for (Stored &s : stored) {
            // A null role means any role, which legacy links use; an empty but non-null one is
            // compared like the rest.
            if (s.customerId != customerId || (!roleId.isNull() && s.roleId != roleId))
                continue;
            // The file id decides when there is one, and the key is looked at only without it.
            // With both empty nothing matches. When several files share a key, the newest is
            // found.
            if ((!fileId.isEmpty() && s.file.value("file_id").toString() == fileId)
                || (fileId.isEmpty() && !key.isEmpty() && s.file.value("s3_key").toString() == key))
                return &s;
        }
        return nullptr;
    }

    // Compares addresses, not contents, so the entry must be a pointer that find() or inScope()
    // gave for the list as it stands now.
    qsizetype indexOf(const Stored *entry) const
    {
        for (qsizetype i = 0; i < stored.size(); ++i)
            if (&stored[i] == entry)
                return i;
        return -1;
    }

    // Adds up the bytes really held, not the "size" shown in listings, so a file with a made-up
    // `listedSize` uses up only its true length.
    qint64 usedBytes(const QString &customerId, const QString &roleId)
    {
        qint64 used = 0;
        for (const Stored *s : inScope(customerId, roleId))
            used += s->bytes.size();
        return used;
    }

    // Builds the JSON for a file without storing it; the caller puts it in `stored` at the place
    // its time calls for.
    QJsonObject makeFile(const QString &customerId, const QString &roleId, const QString &path, const QByteArray &bytes,
                         const FileOptions &o)
    {
        const QString fileId = fileIdFor(customerId + u'|' + roleId + u'|' + path + u'|' + QString::number(++counter));
        const bool owner = o.permission == QLatin1String("owner");
        // The rights follow from permission and visibility: an owner may delete, an owner or
        // editor may edit, only an owner's private file can be shared, and a file with visibility
        // "shared" gets no external link.
        QJsonObject f{{"filename", path},
                      {"size", o.listedSize.value_or(bytes.size())},
                      {"uploaded_at", stamp(-o.ageSeconds)},
                      {"file_id", fileId},
                      {"revision", 1},
                      {"customer_id", customerId},
                      {"role_id", roleId},
                      {"visibility", o.visibility},
                      {"permission", o.permission},
                      {"can_share", o.visibility == QLatin1String("private") && owner},
                      {"can_delete", owner},
                      {"can_edit", owner || o.permission == QLatin1String("editor")},
                      {"can_external_link", o.visibility != QLatin1String("shared")}};
        // The file id is hashed along with the content, so two files with equal bytes still have
        // different etags.
        if (o.versioned)
            f.insert("etag", md5Hex(bytes + fileId.toUtf8()));
        // Without "s3_key" a file cannot be found by key, and the workflow listing leaves it out.
        if (o.exact) {
            f.insert("bucket", options.bucket);
            f.insert("s3_key", path);
        }
        if (!o.sharedFromRole.isEmpty())
            f.insert("shared_from_role", o.sharedFromRole);
        return f;
    }

    // The fields common to upload answers. The state text comes from the caller and is not derived
    // from `u.stage`, so the two have to be kept in step.
    QJsonObject receipt(const Upload &u, const QString &state) const
    {
        return {{"upload_id", u.id},
                {"state", state},
                {"storage_mode", "personal"},
                {"bucket", options.bucket},
                {"key", QStringLiteral("uploads/") + u.filename},
                {"filename", u.filename},
                {"size", u.size}};
    }

    // Joins the parts into the stored file and gives the published receipt.
    QJsonObject publish(Upload &u)
    {
        // Makes publishing repeatable: a second complete gets the saved receipt instead of storing
        // the file again.
        if (u.stage == Upload::Stage::published)
            return u.published;
        QByteArray bytes;
        // The caller has checked that every part is there. Parts cannot change while verifying
        // either, since the PUT routes accept them only in the uploading stage.
        for (const QByteArray &part : std::as_const(u.parts))
            bytes += part;
        const QString key = QStringLiteral("uploads/") + u.filename;
        QJsonObject file;
        // The same name in the same customer and role counts as the same file, so its file_id and
        // grants carry over.
        if (Stored *existing = find(u.customerId, u.roleId, {}, key)) {
            // A new version of the same stored file.
            file = existing->file;
            // The revision goes up before the etag is made, because the etag hashes the content
            // together with it. Uploading identical bytes over revision 1 gives revision 2 and a
            // different etag.
            file.insert("revision", file.value("revision").toInteger() + 1);
            file.insert("etag", md5Hex(bytes + QByteArray::number(file.value("revision").toInteger())));
            file.insert("size", bytes.size());
            file.insert("uploaded_at", stamp());
            // `existing` points into `stored` and is invalid from here on, which is why its JSON
            // was copied out first. The new version goes back in at the front.
            stored.removeAt(indexOf(existing));
        } else {
            FileOptions o;
            o.ageSeconds = 0;
            file = makeFile(u.customerId, u.roleId, key, bytes, o);
            // makeFile() was given the key as its path, so the listed name is set back to the bare
            // file name.
            file.insert("filename", u.filename);
        }
        // Its upload time is now, so the front is the right place in a newest-first list.
        stored.prepend({u.customerId, u.roleId, file, bytes});
        u.stage = Upload::Stage::published;
        // The joined bytes live in `stored` from here on, so the parts need not be kept as well.
        u.parts.clear();
        ++published;
        QJsonObject r = receipt(u, QStringLiteral("published"));
        r.insert("ok", true);
        r.insert("file_id", file.value("file_id"));
        r.insert("etag", file.value("etag"));
        r.insert("revision", file.value("revision"));
        // Counted after the file went in and any older version came out, so the total already
        // includes this upload.
        r.insert("used_bytes", usedBytes(u.customerId, u.roleId));
        r.insert("limit_bytes", options.limitBytes);
        u.published = r;
        return r;
    }
};

// SHA-256 as 64 hex digits: the same seed gives the same id. Upload ids, link tokens and part
// signatures are made with it too, some of them cut short.
QString FakeStackmere::fileIdFor(const QString &seed)
{
    return QString::fromLatin1(QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha256).toHex());
}

FakeStackmere::FakeStackmere(FakeConsole &console)
    : FakeStackmere(console, Options{})
{}

FakeStackmere::FakeStackmere(FakeConsole &console, Options options)
    : m_console(console)
    , m_state(std::make_shared<State>())
{
    // Not owned. The part-urls handler needs the console later, to script more routes and to build
    // their full URLs.
    m_state->console = &console;
    m_state->options = std::move(options);
    m_state->teammates
        = QJsonArray{QJsonObject{{"user_id", "u-maya"}, {"name", "Maya Chen"}, {"email", "maya@northwind.example"}},
                     QJsonObject{{"user_id", "u-omar"}, {"name", "Omar Haddad"}, {"email", "omar@northwind.example"}},
                     QJsonObject{{"user_id", "u-lena"}, {"name", "Lena Fischer"}, {"email", "lena@northwind.example"}}};

    // The console keeps the handlers and may outlive this object, so they hold the state weakly
    // rather than keep it alive.
    const std::weak_ptr<State> weak = m_state;
    // Every handler works on the shared state while it exists.
    const auto on = [&](const QByteArray &method, const QByteArray &path,
                        std::function<FakeAnswer(State &, const FakeRequest &)> handler) {
        console.on(method, path).handle([weak, handler](const FakeRequest &r) {
            // The lock keeps the state alive until the handler returns; once the state is gone the
            // route answers 503.
            const std::shared_ptr<State> state = weak.lock();
            if (!state)
                return refusal(503, QStringLiteral("storage is unavailable"));
            return handler(*state, r);
        });
    };

    // --- listings
    on("GET", "/api/stackmere/personal/config", [](State &s, const FakeRequest &r) {
        const QUrlQuery q = r.queryItems();
        const QString customer = s.customerFor(r, q.queryItemValue("customer_id"));
        const QString role = q.queryItemValue("role_id");
        if (const auto refused = s.refuse(r, customer))
            return *refused;
        // Checked after access, so a request without a valid session gets its 401 even where a
        // failing listing is scripted.
        if (const auto failure = s.failing.constFind(State::scopeKey(customer, role)); failure != s.failing.cend())
            return FakeAnswer::json(failure->first, failure->second);
        QJsonArray files;
        for (const State::Stored *f : s.inScope(customer, role))
            files.append(f->file);
        QJsonArray pending;
        for (const State::Upload &u : std::as_const(s.uploads)) {
            if (u.customerId != customer || u.roleId != role)
                continue;
            // Published uploads already show up among the files, and aborted ones are left out
            // altogether. `uploads` is a hash, so pending entries come in no fixed order.
            if (u.stage == State::Upload::Stage::uploading)
                pending.append(s.receipt(u, QStringLiteral("uploading")));
            else if (u.stage == State::Upload::Stage::verifying)
                pending.append(s.receipt(u, QStringLiteral("verifying")));
        }
        return ok({{"storage_mode", "personal"},
                   {"customer_id", customer},
                   {"role_id", role},
                   {"bucket", s.options.bucket},
                   {"has_credentials", true},
                   {"files", files},
                   {"pending_uploads", pending},
                   {"more_pending_uploads", false}});
    });
    // The account's own storage, and the files a workflow may use (Part of the
    // background work's requests, which name no customer: it is the session's).
    on("GET", "/api/stackmere/config", [](State &s, const FakeRequest &r) {
        const QUrlQuery q = r.queryItems();
        const QString customer = s.customerFor(r, q.queryItemValue("customer_id"));
        if (const auto refused = s.refuse(r, customer))
            return *refused;
        if (q.queryItemValue("selection_scope") == QLatin1String("workflow")) {
            // FullyDecoded undoes escapes that the default decoding leaves alone, such as "%2B"
            // for a plus sign.
            const QString role = q.queryItemValue("role_id", QUrl::FullyDecoded);
            QJsonArray files;
            for (const State::Stored *f : s.inScope(customer, role)) {
                if (!f->file.contains("s3_key"))
                    continue;
                // Gives the bare name, where the other listings give "filename" as stored, which
                // may be a path.
                QJsonObject w{{"filename", lastComponent(f->file.value("filename").toString())},
                              {"s3_key", f->file.value("s3_key")},
                              {"bucket", f->file.value("bucket")},
                              {"size", f->file.value("size")},
                              {"uploaded_at", f->file.value("uploaded_at")}};
                if (f->file.contains("etag"))
                    w.insert("etag", f->file.value("etag"));
                files.append(w);
            }
            return ok(
                {{"selection_scope", "workflow"}, {"role_id", role}, {"bucket", s.options.bucket}, {"files", files}});
        }
        QJsonArray files;
        // The account's own files are those stored with an empty role.
        for (const State::Stored *f : s.inScope(customer, QString()))
            files.append(f->file);
        return ok({{"storage_mode", "personal"},
                   {"customer_id", customer},
                   {"files", files},
                   {"pending_uploads", QJsonArray()}});
    });
    on("GET", "/api/stackmere/quota", [](State &s, const FakeRequest &r) {
        const QUrlQuery q = r.queryItems();
        const QString customer = s.customerFor(r, q.queryItemValue("customer_id"));
        if (const auto refused = s.refuse(r, customer))
            return *refused;
        const QString role = q.queryItemValue("role_id");
        if (role.isEmpty())
            return FakeAnswer::json(400, compact({{"error", "Select a Tovrin first."}, {"role_required", true}}));
        const qint64 used = s.usedBytes(customer, role);
        // A limit of zero or less gives 0 percent instead of a division by zero. With a positive
        // limit, 25 bytes used of 200 give 12.5.
        return ok({{"used_bytes", used},
                   {"limit_bytes", s.options.limitBytes},
                   {"percent", s.options.limitBytes > 0 ? 100.0 * double(used) / double(s.options.limitBytes) : 0.0}});
    });

    // --- one file
    const auto download = [](bool asPdf) {
        // Returns the handler for either route; `asPdf` is copied into it, so it outlives the call
        // that made it.
        return [asPdf](State &s, const FakeRequest &r) {
            const QUrlQuery q = r.queryItems();
            const QString customer = s.customerFor(r, q.queryItemValue("customer_id"));
            if (const auto refused = s.refuse(r, customer))
                return *refused;
            // The key serves only requests without a file_id, as find() prefers the id.
            const State::Stored *f = s.find(customer, q.queryItemValue("role_id"), q.queryItemValue("file_id"),
                                            q.queryItemValue("key", QUrl::FullyDecoded));
            if (!f)
                return refusal(404, QStringLiteral("That file isn't available any more."));
            if (!asPdf)
                return FakeAnswer(200, f->bytes).header("Content-Type", "application/octet-stream");
            const QString name = lastComponent(f->file.value("filename").toString());
            // The preview shows the file's name and a fixed line, not its content. The name sits
            // inside a PDF string, so it has to go through pdfText() first.
            return FakeAnswer(200, onePagePdf("BT /F1 20 Tf 30 240 Td (" + pdfText(name)
                                              + ") Tj /F1 12 Tf 0 -30 Td "
                                                "(A PDF preview made by the file service.) Tj ET"))
                .header("Content-Type", "application/pdf");
        };
    };
    on("GET", "/api/stackmere/download", download(false));
    on("GET", "/api/stackmere/convert-pdf", download(true));
    on("POST", "/api/stackmere/personal/delete", [](State &s, const FakeRequest &r) {
        const QJsonObject body = r.json();
        const QString customer = s.customerFor(r, body.value("customer_id").toString());
        if (const auto refused = s.refuse(r, customer))
            return *refused;
        State::Stored *f = s.find(customer, body.value("role_id").toString(), body.value("file_id").toString(), {});
        if (!f)
            return refusal(404, QStringLiteral("That file isn't available any more."));
        // A missing "expected_revision" reads as -1. File revisions start at 1 and only go up, so
        // a delete that leaves it out gets 409.
        if (f->file.value("revision").toInteger() != body.value("expected_revision").toInteger(-1))
            return refusal(409, QStringLiteral("The file changed on the server."));
        // `f` is invalid after this, as it points into the list being changed.
        s.stored.removeAt(s.indexOf(f));
        return ok({{"success", true}});
    });
    const auto link = [](State &s, const FakeRequest &r) {
        const QJsonObject body = r.json();
        const QString customer = s.customerFor(r, body.value("customer_id").toString());
        if (const auto refused = s.refuse(r, customer))
            return *refused;
        // A legacy file is named by bucket and key alone, in whichever Tovrin holds it.
        const bool legacy = !body.contains("file_id");
        // A null role makes find() search all of the customer's roles. For a request with a
        // non-empty file_id the key is ignored.
        const State::Stored *f = s.find(customer, legacy ? QString() : body.value("role_id").toString(),
                                        body.value("file_id").toString(), body.value("key").toString());
        if (!f)
            return refusal(404, QStringLiteral("That file isn't available any more."));
        // Seven days in seconds, 604800, used for both the duration and the end time so that the
        // two agree.
        const qint64 lifetime = 7 * 86400;
        // Each link is seeded with a new UUID, so asking twice for the same file gives two
        // different links.
        return ok({{"url", QStringLiteral("https://files.kestrova.ai/l/")
                               + fileIdFor(QUuid::createUuid().toString()).left(22)},
                   {"filename", lastComponent(f->file.value("filename").toString())},
                   {"expires_in", lifetime},
                   {"expires_at", stamp(lifetime)}});
    };
    on("POST", "/api/stackmere/personal/link", link);
    on("POST", "/api/stackmere/share", link);
    on("GET", "/api/stackmere/personal/sharing", [](State &s, const FakeRequest &r) {
        const QUrlQuery q = r.queryItems();
        const QString customer = s.customerFor(r, q.queryItemValue("customer_id"));
        if (const auto refused = s.refuse(r, customer))
            return *refused;
        const QString id = q.queryItemValue("file_id");
        if (!s.find(customer, q.queryItemValue("role_id"), id, {}))
            return refusal(404, QStringLiteral("That file isn't available any more."));
        // A file that was never shared gives an empty grants array.
        return ok({{"file_id", id}, {"teammates", s.teammates}, {"grants", s.grants.value(id)}});
    });
    on("POST", "/api/stackmere/personal/sharing", [](State &s, const FakeRequest &r) {
        const QJsonObject body = r.json();
        const QString customer = s.customerFor(r, body.value("customer_id").toString());
        if (const auto refused = s.refuse(r, customer))
            return *refused;
        const QString id = body.value("file_id").toString();
        if (!s.find(customer, body.value("role_id").toString(), id, {}))
            return refusal(404, QStringLiteral("That file isn't available any more."));
        const QString user = body.value("recipient_user_id").toString();
        // A copy, so changes to it count only once it is put back into `s.grants` below.
        QJsonArray grants = s.grants.value(id);
        qsizetype at = -1;
        for (qsizetype i = 0; i < grants.size(); ++i)
            if (grants[i].toObject().value("user_id").toString() == user)
                at = i;
        // A recipient without a grant counts as revision 0. The first grant must therefore expect
        // 0 and becomes revision 1, and the next change must expect 1 and makes it 2. A missing
        // "expected_revision" reads as -1 and gets 409.
        const qint64 current = at < 0 ? 0 : grants[at].toObject().value("revision").toInteger();
        if (body.value("expected_revision").toInteger(-1) != current)
            return refusal(409, QStringLiteral("Someone changed this file's sharing meanwhile."));
        QJsonObject grant = at < 0 ? QJsonObject{{"user_id", user}} : grants[at].toObject();
        // Name and email are taken from the teammate list at each change. A recipient who is not
        // on it still gets a grant, just without newly filled-in details.
        for (const QJsonValue &t : std::as_const(s.teammates)) {
            if (t.toObject().value("user_id").toString() == user) {
                grant.insert("name", t.toObject().value("name"));
                grant.insert("email", t.toObject().value("email"));
            }
        }
        grant.insert("permission", body.value("permission"));
        grant.insert("revision", current + 1);
        if (at < 0)
            grants.append(grant);
        else
            grants[at] = grant;
        s.grants.insert(id, grants);
        return ok({{"success", true},
                   {"grant", QJsonObject{{"user_id", user},
                                         {"permission", grant.value("permission")},
                                         {"revision", grant.value("revision")}}}});
    });

    // --- uploads
    on("POST", "/api/stackmere/personal/upload/begin", [](State &s, const FakeRequest &r) {
        const QJsonObject body = r.json();
        const QString customer = s.customerFor(r, body.value("customer_id").toString());
        if (const auto refused = s.refuse(r, customer))
            return *refused;
        const QString role = body.value("role_id").toString();
        if (role.isEmpty())
            return FakeAnswer::json(400, compact({{"error", "Select a Tovrin first."}, {"role_required", true}}));
        const QString filename = body.value("filename").toString();
        const qint64 size = body.value("size").toInteger();
        // The name becomes the last part of an "uploads/" key, so it may not contain a slash. A
        // missing size reads as 0 and is refused here too.
        if (filename.isEmpty() || filename.contains(u'/') || size < 1)
            return refusal(400, QStringLiteral("That upload can't be started."));
        const qint64 used = s.usedBytes(customer, role);
        // Filling the storage exactly is allowed: with 60 bytes used of 100, an upload of 40
        // starts and one of 41 gets 413.
        if (used + size > s.options.limitBytes)
            return FakeAnswer::json(413, compact({{"error", "Your workspace storage is full."},
                                                  {"quota_exceeded", true},
                                                  {"used_bytes", used},
                                                  {"limit_bytes", s.options.limitBytes},
                                                  {"file_bytes", size}}));
        State::Upload u;
        u.id = QStringLiteral("up-") + fileIdFor(QUuid::createUuid().toString()).left(20);
        u.customerId = customer;
        u.roleId = role;
        u.filename = filename;
        u.contentType = body.value("content_type").toString();
        u.size = size;
        // At least 1, since the next line divides by it.
        u.partSize = std::max<qint64>(1, s.options.partSize);
        // Rounds up: 25 bytes in parts of 10 give (25 + 9) / 10 = 3 parts, the last one holding 5
        // bytes.
        u.partCount = std::max<qint64>(1, (size + u.partSize - 1) / u.partSize);
        s.uploads.insert(u.id, u);
        QJsonObject answer = s.receipt(u, QStringLiteral("uploading"));
        answer.insert("part_size", u.partSize);
        answer.insert("part_count", u.partCount);
        return ok(answer);
    });
    // The upload named by a body, when the request may use it.
    const auto uploadOf = [](State &s, const FakeRequest &r) -> std::pair<State::Upload *, std::optional<FakeAnswer>> {
        const QJsonObject body = r.json();
        const QString customer = s.customerFor(r, body.value("customer_id").toString());
        if (const auto refused = s.refuse(r, customer))
            return {nullptr, refused};
        // The pointer returned below leads into the hash and is good only until `uploads` changes,
        // so handlers use it within the one request.
        const auto it = s.uploads.find(body.value("upload_id").toString());
        // Another customer's or another role's upload gets the same 404 as an unknown id.
        if (it == s.uploads.end() || it->customerId != customer || it->roleId != body.value("role_id").toString())
            return {nullptr, refusal(404, QStringLiteral("That upload isn't known."))};
        return {&it.value(), std::nullopt};
    };
    on("POST", "/api/stackmere/personal/upload/part-urls", [uploadOf](State &s, const FakeRequest &r) {
        auto [u, refused] = uploadOf(s, r);
        if (refused)
            return *refused;
        if (u->stage != State::Upload::Stage::uploading)
            return refusal(409, QStringLiteral("The upload is no longer accepting parts."));
        const QJsonArray parts = r.json().value("parts").toArray();
        if (parts.isEmpty() || parts.size() > 100)
            return refusal(400, QStringLiteral("Ask for 1 to 100 parts."));
        QJsonObject urls;
        for (const QJsonValue &v : parts) {
            // Anything that is not a whole number reads as 0 and is refused by the range check.
            const qint64 n = v.toInteger();
            if (n < 1 || n > u->partCount)
                return refusal(400, QStringLiteral("That part isn't part of the upload."));
            const QByteArray number = QByteArray::number(n);
            // Built only from the upload id, the part number and fixed text, so asking again for a
            // part gives the same URL.
            const QByteArray target = "/store/" + u->id.toUtf8() + "/part-" + number + "?partNumber=" + number
                                      + "&X-Sig-Expires=900&X-Sig-Signature="
                                      + fileIdFor(u->id + u'/' + QString::number(n)).toLatin1();
            if (!s.partRoutes.contains(target)) {
                s.partRoutes.insert(target);
                const std::weak_ptr<State> weakState = s.weak_from_this();
                // The handler keeps the upload's id rather than `u`, because starting more uploads
                // can move entries within the hash. It looks the upload up afresh at each PUT.
                s.console->on("PUT", target).handle([weakState, id = u->id, n](const FakeRequest &put) {
                    const std::shared_ptr<State> state = weakState.lock();
                    const auto upload = state ? state->uploads.find(id) : decltype(state->uploads.find(id)){};
                    // The missing state is tested first, so the empty iterator is not compared.
                    // Parts sent after completion or an abort get 404.
                    if (!state || upload == state->uploads.end() || upload->stage != State::Upload::Stage::uploading)
                        return FakeAnswer(404);
                    // Only the last part may be shorter. For 25 bytes in parts of 10, part 1 must
                    // have min(10, 25) = 10 bytes and part 3 min(10, 25 - 20) = 5.
                    const qint64 expected = std::min(upload->partSize, upload->size - (n - 1) * upload->partSize);
                    if (put.body.size() != expected)
                        return FakeAnswer(400);
                    // A retried part overwrites the earlier one, so it is counted once when
                    // complete compares the number of parts.
                    upload->parts.insert(n, put.body);
                    return FakeAnswer(200).header("ETag", FakePresignedPart::etagFor(put.body));
                });
            }
            // JSON object keys are strings, so the part number is turned into text.
            urls.insert(QString::number(n), s.console->url(target).toString(QUrl::FullyEncoded));
        }
        return ok({{"urls", urls}, {"expires_in", 900}});
    });
    on("POST", "/api/stackmere/personal/upload/complete", [uploadOf](State &s, const FakeRequest &r) {
        auto [u, refused] = uploadOf(s, r);
        if (refused)
            return *refused;
        // Each branch below assigns the real answer; collecting it in one variable lets the hold
        // at the end apply to refusals as well as receipts.
        FakeAnswer answer(0);
        if (u->stage == State::Upload::Stage::aborted) {
            answer = refusal(409, QStringLiteral("The upload was cancelled."));
        } else if (u->stage == State::Upload::Stage::uploading && u->parts.size() != u->partCount) {
            // Applies only while uploading: publishing clears the parts, so this count would be
            // wrong for an upload that is already done.
            answer = refusal(409, QStringLiteral("Some parts of the upload are missing."));
        } else if (s.options.statusPollsBeforePublish > 0 && u->stage == State::Upload::Stage::uploading) {
            u->stage = State::Upload::Stage::verifying;
            u->pollsLeft = s.options.statusPollsBeforePublish;
            answer = ok(s.receipt(*u, QStringLiteral("verifying")));
        } else if (u->stage == State::Upload::Stage::verifying && u->pollsLeft > 0) {
            // Asking to complete again does not shorten the wait; only status requests count down.
            answer = ok(s.receipt(*u, QStringLiteral("verifying")));
        } else {
            // Reached when nothing is left to wait for, and also for a published upload, where
            // publish() hands back the saved receipt.
            answer = ok(s.publish(*u));
        }
        // The stage has already changed by now, so a status request sees the new stage even while
        // this answer is held.
        if (s.options.holdCompletion)
            answer.held();
        return answer;
    });
    on("POST", "/api/stackmere/personal/upload/status", [uploadOf](State &s, const FakeRequest &r) {
        auto [u, refused] = uploadOf(s, r);
        if (refused)
            return *refused;
        switch (u->stage) {
        case State::Upload::Stage::uploading:
            return ok(s.receipt(*u, QStringLiteral("uploading")));
        case State::Upload::Stage::aborted: {
            QJsonObject aborted = s.receipt(*u, QStringLiteral("aborted"));
            aborted.insert("cancelled", true);
            return ok(aborted);
        }
        case State::Upload::Stage::verifying:
            // With 2 polls set, the first status request leaves 1 and still says verifying, and
            // the second reaches 0 and publishes. With 1, the first request publishes.
            if (--u->pollsLeft > 0)
                return ok(s.receipt(*u, QStringLiteral("verifying")));
            return ok(s.publish(*u));
        case State::Upload::Stage::published:
            // The saved receipt, so later polls report the result as it was at publication.
            return ok(u->published);
        }
        // Each stage returns inside the switch; this gives the function a result on the path after
        // it.
        return ok(s.receipt(*u, QStringLiteral("uploading")));
    });
    on("POST", "/api/stackmere/personal/upload/abort", [uploadOf](State &s, const FakeRequest &r) {
        auto [u, refused] = uploadOf(s, r);
        if (refused)
            return *refused;
        // Once complete has been accepted it is too late to cancel. Aborting an upload that is
        // already aborted succeeds again.
        if (u->stage == State::Upload::Stage::published || u->stage == State::Upload::Stage::verifying)
            return refusal(409, QStringLiteral("This upload is already finishing."));
        u->stage = State::Upload::Stage::aborted;
        u->parts.clear();
        QJsonObject aborted = s.receipt(*u, QStringLiteral("aborted"));
        aborted.insert("cancelled", true);
        return ok(aborted);
    });
}

// Releases the state that the routes hold only weakly; from then on they answer 503 and the part
// routes 404.
FakeStackmere::~FakeStackmere() = default;

// The live options, so a change takes effect from the next request. An upload keeps the part size
// it was begun with, and its poll count is fixed when complete moves it to verifying.
FakeStackmere::Options &FakeStackmere::options()
{
    return m_state->options;
}

QJsonObject FakeStackmere::addFile(const QString &customerId, const QString &roleId, const QString &path,
                                   QByteArray bytes)
{
    return addFile(customerId, roleId, path, std::move(bytes), FileOptions{});
}

QJsonObject FakeStackmere::addFile(const QString &customerId, const QString &roleId, const QString &path,
                                   QByteArray bytes, const FileOptions &options)
{
    // Made before `bytes` is moved into the list, as the size and etag are computed from them.
    const QJsonObject file = m_state->makeFile(customerId, roleId, path, bytes, options);
    // Newest first: a file goes in after every file uploaded later than it.
    const QString at = file.value("uploaded_at").toString();
    qsizetype index = 0;
    // Stops at the first file that is not newer, so among equal times the one added last comes
    // first.
    while (index < m_state->stored.size() && m_state->stored[index].file.value("uploaded_at").toString() > at)
        ++index;
    m_state->stored.insert(index, {customerId, roleId, file, std::move(bytes)});
    return file;
}

// Gives the same order as calling addFile for each entry in turn, but merges once instead of
// searching and shifting the list for every file.
void FakeStackmere::addFiles(const QString &customerId, const QString &roleId, QList<NewFile> files)
{
    // Keeps the upload time beside the entry, so sorting need not read it from the JSON at each
    // comparison.
    struct Made {
        QString at;
        State::Stored stored;
    };
    QList<Made> made;
    made.reserve(files.size());
    for (NewFile &f : files) {
        // Files are made in the order given, so the counter behind their ids runs as it would with
        // single calls.
        QJsonObject file = m_state->makeFile(customerId, roleId, f.path, f.bytes, f.options);
        QString at = file.value("uploaded_at").toString();
        made.append({std::move(at), {customerId, roleId, std::move(file), std::move(f.bytes)}});
    }
    // Newest first; of equal times the one added later first, as one by one.
    std::reverse(made.begin(), made.end());
    // Stable, so the reversal above survives among equal times: A then B, both at 5, are reversed
    // to B, A and stay that way.
    std::stable_sort(made.begin(), made.end(), [](const Made &a, const Made &b) { return a.at > b.at; });

    // One merge: an added file goes in before the first stored file that is not newer.
    QList<State::Stored> merged;
    merged.reserve(m_state->stored.size() + made.size());
    qsizetype next = 0;
    for (State::Stored &existing : m_state->stored) {
        const QString at = existing.file.value("uploaded_at").toString();
        // Mirrors the strict comparison in addFile. With stored times 9 and 5 and added times 7
        // and 5, the result is 9, 7, the added 5, then the stored 5.
        while (next < made.size() && !(at > made[next].at))
            merged.append(std::move(made[next++].stored));
        merged.append(std::move(existing));
    }
    // What remains is older than every stored file; with nothing stored, this is the whole list.
    while (next < made.size())
        merged.append(std::move(made[next++].stored));
    m_state->stored = std::move(merged);
}

QList<QJsonObject> FakeStackmere::files(const QString &customerId, const QString &roleId) const
{
    QList<QJsonObject> found;
    for (const State::Stored *s : m_state->inScope(customerId, roleId))
        found.append(s->file);
    return found;
}

// Compares only the last part of each file's name. When several match, the newest one's content is
// returned; an empty file gives empty bytes, not nullopt.
std::optional<QByteArray> FakeStackmere::contentOf(const QString &customerId, const QString &roleId,
                                                   const QString &name) const
{
    for (const State::Stored *s : m_state->inScope(customerId, roleId))
        if (lastComponent(s->file.value("filename").toString()) == name)
            return s->bytes;
    return std::nullopt;
}

// Replaces the file's whole list. Each grant should carry "user_id" and "revision", since a later
// sharing request looks them up; a missing revision counts as 0.
void FakeStackmere::setGrants(const QString &fileId, const QList<QJsonObject> &grants)
{
    QJsonArray list;
    for (const QJsonObject &g : grants)
        list.append(g);
    m_state->grants.insert(fileId, list);
}

void FakeStackmere::setTeammates(const QList<QJsonObject> &teammates)
{
    QJsonArray list;
    for (const QJsonObject &t : teammates)
        list.append(t);
    m_state->teammates = list;
}

// Affects only the "personal/config" listing of this customer and role, which then sends the
// status and body as given. Status 0 removes the failure again.
void FakeStackmere::failListing(const QString &customerId, const QString &roleId, int status, QByteArray body)
{
    const QString key = State::scopeKey(customerId, roleId);
    if (status == 0)
        m_state->failing.remove(key);
    else
        m_state->failing.insert(key, {status, std::move(body)});
}

// Verifying uploads count as open, because their file is not stored yet.
int FakeStackmere::openUploads() const
{
    return int(std::count_if(m_state->uploads.cbegin(), m_state->uploads.cend(), [](const State::Upload &u) {
        return u.stage == State::Upload::Stage::uploading || u.stage == State::Upload::Stage::verifying;
    }));
}

int FakeStackmere::publishedUploads() const
{
    return m_state->published;
}
