// An account's upload records file with any content, read as a relaunch reads it.
// The records that come out describe uploads of that account with a part geometry
// that fits, survive being written and read again unchanged, and a staged copy is
// only ever found inside the staging folder: a path that leads elsewhere (directly,
// through "..", or through a link inside the folder) finds nothing.
//
// So that the fuzzer can reach existing files, "@S" in the content stands for the
// staging folder and "@O" for a folder outside it. The staging folder holds
// "job/part.bin", a link "job/escape" to the outside file "secret.bin" and a link
// "job/out" to the outside folder; the outside folder also holds
// "kvt-stackmere/job/part.bin", as a moved temporary folder would, and a sibling
// folder "@S-other" holds "job/part.bin".

#include "FuzzSupport.h"

#include "storage/StackmereUploader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

namespace {

const QString kAccount = QStringLiteral("acct");

struct Fixture {
    QTemporaryDir root;
    QString staging;
    QString outside;
    QString support;
    QString secret;

    Fixture()
    {
        FUZZ_CHECK(root.isValid());
        // The staging folder lies under the cache folder: a private one.
        qputenv("XDG_CACHE_HOME", root.filePath(QStringLiteral("cache")).toLocal8Bit());
        fuzz::ensureApplication();
        // Every dropped record and every path holding a null character is logged:
        // not worth a line per input.
        QLoggingCategory::setFilterRules(
            QStringLiteral("kestrova.storage.records.warning=false\ndefault.warning=false"));
        staging = StackmereUploader::stagingRoot();
        outside = root.filePath(QStringLiteral("outside"));
        support = root.filePath(QStringLiteral("support"));
        secret = outside + QStringLiteral("/secret.bin");
        FUZZ_CHECK(QDir().mkpath(staging + QStringLiteral("/job")));
        FUZZ_CHECK(QDir().mkpath(outside + QStringLiteral("/kvt-stackmere/job")));
        FUZZ_CHECK(QDir().mkpath(support));
        write(staging + QStringLiteral("/job/part.bin"));
        write(secret);
        write(outside + QStringLiteral("/kvt-stackmere/job/part.bin"));
        // A sibling whose name starts with the staging folder's: outside all the same.
        FUZZ_CHECK(QDir().mkpath(staging + QStringLiteral("-other/job")));
        write(staging + QStringLiteral("-other/job/part.bin"));
        FUZZ_CHECK(QFile::link(secret, staging + QStringLiteral("/job/escape")));
        FUZZ_CHECK(QFile::link(outside, staging + QStringLiteral("/job/out")));
    }

    static void write(const QString &path)
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly));
        file.write("bytes");
    }
};

Fixture &fixture()
{
    static Fixture *instance = new Fixture;
    return *instance;
}

bool fits(const SMUploadRecord &record)
{
    if (record.size < 1 || record.partSize < 1 || record.partCount < 1
        || record.partCount > StackmereUploader::maxPartCount)
        return false;
    // Every part starts inside the file and together they cover it.
    const __int128 partSize = record.partSize;
    return (record.partCount - 1) * partSize < record.size && record.partCount * partSize >= record.size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fixture &f = fixture();
    QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));
    content.replace("@S", f.staging.toUtf8());
    content.replace("@O", f.outside.toUtf8());

    StackmereUploader writer;
    writer.setApplicationSupportFolder(f.support);
    const QString path = writer.recordsFileURL(kAccount);
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(content) == content.size());
    }

    StackmereUploader uploader;
    uploader.setApplicationSupportFolder(f.support);
    const QList<SMUploadRecord> records = uploader.loadRecords(kAccount);
    FUZZ_CHECK(records.size() <= content.count('{'));
    const QString stagingFolder = QFileInfo(f.staging).canonicalFilePath() + QLatin1Char('/');
    const QString secret = QFileInfo(f.secret).canonicalFilePath();
    for (const SMUploadRecord &record : records) {
        FUZZ_CHECK(record.scope.accountId == kAccount);
        FUZZ_CHECK(!record.uploadId.isEmpty());
        FUZZ_CHECK(fits(record));
        for (const qint64 part : record.completedParts)
            FUZZ_CHECK(part >= 1 && part <= record.partCount);
        FUZZ_CHECK(uploader.storedRecord(record.uploadId, kAccount).has_value());

        // The staged copy the run would read: a file inside the staging folder, or none.
        if (const std::optional<QString> source = StackmereUploader::resolveSource(record.sourceCopyPath)) {
            const QFileInfo info(*source);
            FUZZ_CHECK(info.isFile());
            const QString resolved = info.canonicalFilePath();
            FUZZ_CHECK(resolved.startsWith(stagingFolder));
            FUZZ_CHECK(resolved != secret);
        }
    }
    // Read once per process: the list stays what was read.
    FUZZ_CHECK(uploader.loadRecords(kAccount) == records);

    // Written back and read by the next launch, the records come back unchanged;
    // none leaves no file.
    uploader.saveRecords(records, kAccount);
    FUZZ_CHECK(QFileInfo::exists(path) == !records.isEmpty());
    StackmereUploader next;
    next.setApplicationSupportFolder(f.support);
    FUZZ_CHECK(next.loadRecords(kAccount) == records);

    // Another account's uploader never sees them.
    FUZZ_CHECK(next.loadRecords(QStringLiteral("other")).isEmpty());
    QFile::remove(path);
    return 0;
}
