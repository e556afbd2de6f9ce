#pragma once

// Shared set-up of the file-storage tests: a fake console, a client pointed at it
// that trusts the fake's own host names, and a count of "kvtUnauthorized" notices.

#include "api/APIClient.h"
#include "api/APITransport.h"
#include "api/StorageClient.h"
#include "base/Notices.h"
#include "base/Paths.h"
#include "records/StackmereError.h"
#include "support/Async.h"
#include "fake/FakeConsole.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

// Readable failures: the case and the carried text.
inline void PrintTo(const StackmereError &error, std::ostream *os)
{
    *os << "StackmereError(" << int(error.kind()) << ", "
        << (error.message() ? error.message()->toStdString() : std::string("none")) << ")";
}

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client = std::make_unique<APIClient>(fake.url(),
                                             QSet<QString>{FakeConsole::localHost, FakeConsole::loopbackHost});
        client->transport().setToken(QStringLiteral("tok"));
        client->storage().partUploadRetry().firstWait = 1ms;
        client->storage().partUploadRetry().maxExtraWait = 0ms;
        QObject::connect(&Notices::shared(), &Notices::kvtUnauthorized, &noticeContext,
                         [this] { ++unauthorizedNotices; });
    }

    // Runs `task` and returns the storage error it ended with (fails the test when it
    // ended otherwise).
    template<typename T>
    StackmereError errorOf(QCoro::Task<T> task)
    {
        try {
            runSync(std::move(task));
        } catch (const StackmereError &e) {
            return e;
        } catch (const std::exception &e) {
            ADD_FAILURE() << "ended with another error: " << e.what();
            return StackmereError::transport(QStringLiteral("wrong error"));
        }
        ADD_FAILURE() << "did not fail";
        return StackmereError::transport(QStringLiteral("no error"));
    }

    static StackmereScope scope(const QString &role = QStringLiteral("role-1"))
    {
        StackmereScope s;
        s.accountId = QStringLiteral("acct-1");
        s.customerId = QStringLiteral("cust-1");
        s.roleId = role;
        return s;
    }

    // A private stored file of the scope with an exact reference.
    static StackmereFile storedFile(const QString &filename = QStringLiteral("Reports/Q3.docx"))
    {
        StackmereFile f;
        f.filename = filename;
        f.bucket = QStringLiteral("bkt");
        f.s3Key = QStringLiteral("role-1/") + filename;
        f.fileId = QStringLiteral("fid-1");
        f.etag = QStringLiteral("etag-1");
        f.revision = 3;
        f.customerId = QStringLiteral("cust-1");
        f.roleId = QStringLiteral("role-1");
        f.visibilityRaw = QStringLiteral("private");
        f.canDelete = true;
        f.canExternalLink = true;
        return f;
    }

    // Every file below `folder`, hidden ones included.
    static QStringList filesUnder(const QString &folder)
    {
        QStringList found;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(it.next());
        return found;
    }

    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    FakeConsole fake;
    std::unique_ptr<APIClient> client;
    QObject noticeContext;
    int unauthorizedNotices = 0;
};
