#pragma once

// Shared set-up of the uploader's tests: a fake console that plays the file service
// and the object store, a client pointed at it, an uploader whose records live in a
// private folder and whose clock the test drives, and helpers that script whole
// uploads.

#include "api/APIClient.h"
#include "api/StorageClient.h"
#include "base/WorkerPools.h"
#include "base/NetworkWait.h"
#include "records/Json.h"
#include "records/LocalFiles.h"
#include "storage/StackmereUploader.h"
#include "support/Async.h"
#include "fake/FakeConsole.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

using JobState = StackmereUploader::JobState;
using Job = StackmereUploader::Job;
using Kind = StackmereError::Kind;

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(JobState state, std::ostream *os)
{
    static const char *const names[] = {"preparing", "uploading", "verifying",   "published",
                                        "rejected",  "cancelled", "interrupted", "failed"};
    *os << names[int(state)];
}

inline void PrintTo(const StackmereError &error, std::ostream *os)
{
    *os << "StackmereError(" << int(error.kind()) << ", "
        << (error.message() ? error.message()->toStdString() : std::string("none")) << ")";
}

// Virtual time: each pause moves the clock on by its length and hands back to the
// event loop at once; the pauses asked for are kept for the test to read.
class ManualUploadClock : public UploadClock {
public:
    std::chrono::steady_clock::time_point now() const override { return m_now; }
    QCoro::Task<> pause(std::chrono::milliseconds duration, CancelToken token) override
    {
        pauses.append(duration);
        m_now += duration;
        co_await sleepFor(std::chrono::milliseconds{0}, std::move(token));
    }
    // Time passes without a pause (the user was away).
    void advance(std::chrono::milliseconds span) { m_now += span; }

    QList<std::chrono::milliseconds> pauses;

private:
    std::chrono::steady_clock::time_point m_now{};
};

namespace uploadpaths {
inline const QByteArray begin = "/api/stackmere/personal/upload/begin";
inline const QByteArray partURLs = "/api/stackmere/personal/upload/part-urls";
inline const QByteArray complete = "/api/stackmere/personal/upload/complete";
inline const QByteArray status = "/api/stackmere/personal/upload/status";
inline const QByteArray abort = "/api/stackmere/personal/upload/abort";
}  // namespace uploadpaths

inline const StackmereScope kScope{QStringLiteral("acct"), QStringLiteral("cust"), QStringLiteral("role")};
inline const QString kFileId = QString(64, QLatin1Char('f'));

// 250 bytes: with 100-byte parts, two whole parts and a short last one.
inline QByteArray fileBytes(qint64 size = 250)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char('a' + (i * 7 + i / 26) % 26);
    return bytes;
}

inline QByteArray compactJson(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A receipt of `uploadId` in `state`, with the bucket and key the upload began with.
inline QJsonObject receiptObject(const QString &uploadId, const QString &state, const QJsonObject &extra = {})
{
    QJsonObject o{{"upload_id", uploadId}, {"state", state}, {"bucket", "bkt"}, {"key", "role/report.bin"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

inline QByteArray receiptJson(const QString &uploadId, const QString &state, const QJsonObject &extra = {})
{
    return compactJson(receiptObject(uploadId, state, extra));
}

inline QByteArray publishedJson(const QString &uploadId)
{
    return receiptJson(uploadId, QStringLiteral("published"),
                       {{"ok", true}, {"file_id", kFileId}, {"filename", "report.bin"}, {"etag", "e1"}});
}

// Members are public: the table-driven tests reach them from their rows.
class UploaderTest : public ::testing::Test {
public:
    UploaderTest()
    {
        client.storage().partUploadRetry().firstWait = 1ms;
        client.storage().partUploadRetry().maxExtraWait = 0ms;
        configure(uploader);
        uploader.setOnPublished([this](const StackmereScope &scope, const SMUploadReceipt &receipt) {
            publishedCalls.append({scope, receipt});
        });
    }

    void configure(StackmereUploader &u)
    {
        u.setApplicationSupportFolder(dataHome.path());
        u.setClock(&clock);
    }

    // A new uploader over the same records, as after quitting and starting again.
    std::unique_ptr<StackmereUploader> relaunched()
    {
        auto next = std::make_unique<StackmereUploader>(&client);
        configure(*next);
        return next;
    }

    // A file of the user's, outside our staging folder (so enqueueing copies it).
    QString userFile(const QByteArray &bytes = fileBytes(), const QString &name = QStringLiteral("report.bin"))
    {
        const QString path = userFolder.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }

    // Scripts an upload the server accepts: begin with the given geometry, part
    // addresses for whatever is asked, each part stored, sealing publishes.
    void serveUpload(const QString &uploadId = QStringLiteral("up-1"), qint64 partSize = 100, int parts = 3)
    {
        QJsonObject geometry;
        if (partSize > 0)
            geometry.insert("part_size", partSize);
        if (parts > 0)
            geometry.insert("part_count", parts);
        fake.on("POST", uploadpaths::begin).json(200, receiptJson(uploadId, "uploading", geometry));
        for (int n = 1; n <= std::max(parts, 3); ++n)
            part(n, uploadId);
        servePartURLs(uploadId);
        fake.on("POST", uploadpaths::complete).json(200, publishedJson(uploadId));
        fake.on("POST", uploadpaths::status).json(200, publishedJson(uploadId));
        fake.on("POST", uploadpaths::abort).json(200, receiptJson(uploadId, "aborted"));
    }

    // The presigned address of part `n`, made once per test (asking the console
    // again would reset its script).
    FakePresignedPart &part(int n, const QString &uploadId = QStringLiteral("up-1"))
    {
        const auto key = std::make_pair(uploadId, n);
        auto it = m_parts.find(key);
        if (it == m_parts.end())
            it = m_parts.emplace(key, &fake.presignedPart(n, uploadId)).first;
        return *it->second;
    }

    // Answers each part-URL request with the addresses of the parts asked for;
    // `address` may replace one (an empty text leaves the part out).
    void servePartURLs(const QString &uploadId, std::function<std::optional<QString>(qint64)> address = {})
    {
        fake.on("POST", uploadpaths::partURLs).handle([this, uploadId, address](const FakeRequest &request) {
            QJsonObject urls;
            for (const QJsonValue &v : request.json().value("parts").toArray()) {
                const qint64 n = v.toInteger();
                std::optional<QString> url = address ? address(n) : std::nullopt;
                if (!url)
                    url = part(int(n), uploadId).url().toString(QUrl::FullyEncoded);
                if (!url->isEmpty())
                    urls.insert(QString::number(n), *url);
            }
            return FakeAnswer::json(200, compactJson(QJsonObject{{"urls", urls}, {"expires_in", 900}}));
        });
    }

    // What the object store holds: the body of the last try of each part, in order.
    QByteArray storedBytes(int parts, const QString &uploadId = QStringLiteral("up-1"))
    {
        QByteArray bytes;
        for (int n = 1; n <= parts; ++n) {
            const QList<FakeRequest> &tries = part(n, uploadId).requests();
            if (!tries.isEmpty())
                bytes += tries.last().body;
        }
        return bytes;
    }

    // The part numbers of every part-URL request, in order.
    QList<QList<qint64>> partURLRequests() const
    {
        QList<QList<qint64>> all;
        for (const FakeRequest &r : fake.requestsTo("POST", uploadpaths::partURLs)) {
            QList<qint64> numbers;
            for (const QJsonValue &v : r.json().value("parts").toArray())
                numbers.append(v.toInteger());
            all.append(numbers);
        }
        return all;
    }

    int hits(const QByteArray &path) const { return int(fake.requestsTo("POST", path).size()); }

    std::optional<SMUploadRecord> record(const QString &uploadId = QStringLiteral("up-1"))
    {
        return uploader.storedRecord(uploadId, kScope.accountId);
    }

    Job lastJob() const { return uploader.jobs().last(); }
    std::optional<Job> jobNamed(const QString &id) const { return uploader.job(id); }

    bool waitForLastJob(const std::function<bool(const Job &)> &pred)
    {
        return waitUntil([&] { return !uploader.jobs().isEmpty() && pred(uploader.jobs().last()); });
    }

    // Enqueues a file and waits for its whole run.
    Job upload(const QByteArray &bytes = fileBytes(), const QString &contentType = QStringLiteral("text/plain"),
               const StackmereScope &scope = kScope, const QString &name = QStringLiteral("report.bin"))
    {
        return runSync(uploader.enqueueFile(userFile(bytes, name), name, contentType, scope));
    }

    // Starts an enqueue that the test lets run while it looks (held answers).
    void startUpload(const QByteArray &bytes = fileBytes())
    {
        running.emplace(
            uploader.enqueueFile(userFile(bytes), QStringLiteral("report.bin"), QStringLiteral("text/plain"), kScope));
    }

    // A record left by an earlier run: `size` bytes in 100-byte parts, staged (unless
    // `staged` is false) under our staging folder, written by another uploader so
    // that this one reads it from disk.
    SMUploadRecord seedRecord(const QString &state, const QList<qint64> &completed = {}, qint64 size = 250,
                              bool staged = true, const QString &uploadId = QStringLiteral("up-1"))
    {
        SMUploadRecord r;
        r.scope = kScope;
        r.uploadId = uploadId;
        r.bucket = QStringLiteral("bkt");
        r.key = QStringLiteral("role/report.bin");
        r.filename = QStringLiteral("report.bin");
        r.size = size;
        r.contentType = QStringLiteral("text/plain");
        r.partSize = 100;
        r.partCount = (size + 99) / 100;
        r.completedParts = completed;
        r.state = state;
        const QString folder = StackmereUploader::stagingRoot() + QStringLiteral("/earlier-run/") + uploadId;
        r.sourceCopyPath = folder + QStringLiteral("/report.bin");
        QDir(folder).removeRecursively();
        if (staged) {
            QDir().mkpath(folder);
            QFile f(r.sourceCopyPath);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(fileBytes(size));
        }
        relaunched()->upsertRecord(r);
        return r;
    }

    // The folder where enqueueing stages a copy for the job with that local id.
    static QString stagingFolderFor(const QString &localId, const StackmereScope &scope = kScope)
    {
        return cacheDirectory(scope, QStringLiteral("upload:") + localId, QStringLiteral("source"));
    }

    // Staged copies are removed on a worker thread: what the staging folder holds is
    // looked at once those removals are over.
    static void settleStagingRemovals() { WorkerPools::io().waitForDone(); }

    QTemporaryDir dataHome;
    QTemporaryDir userFolder;
    FakeConsole fake;
    APIClient client{fake.url(), QSet<QString>{FakeConsole::localHost, FakeConsole::loopbackHost}};
    ManualUploadClock clock;
    StackmereUploader uploader{&client};
    QList<std::pair<StackmereScope, SMUploadReceipt>> publishedCalls;
    std::optional<QCoro::Task<Job>> running;

private:
    std::map<std::pair<QString, int>, FakePresignedPart *> m_parts;
};
