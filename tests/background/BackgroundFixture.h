/*
 * Ties a real APIClient to a fake server inside the test process, so that background work runs
 * over actual requests. The free functions build the same kinds of data in two forms, as JSON for
 * the fake to answer with and as records to compare against. The fixture signs the client in with
 * a token, and counts both the requests that arrived and the unauthorized notices that were
 * raised.
 */
#pragma once

// A console client pointed at a fresh FakeConsole, with sample records and helpers
// for the background-work tests.

#include "api/APIClient.h"
#include "api/APITransport.h"
#include "base/Notices.h"
#include "records/Json.h"
#include "records/Role.h"
#include "records/ScheduledJob.h"
#include "records/Subagent.h"
#include "records/WorkflowFile.h"
#include "support/Async.h"
#include "fake/FakeConsole.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>

using namespace std::chrono_literals;

// googletest finds these overloads by argument type, so failures print readable text. They have to
// stay in the global namespace, where the Qt types live.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << '"' << bytes.toStdString() << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace bg_test {

inline QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A task as the server sends it; `status` null leaves it out.
inline QJsonObject taskJson(const QString &id, const char *status, const QString &label = {}, const QString &task = {},
                            const QString &result = {})
{
    // Empty strings leave their key out, so a test can send a task with missing fields.
    QJsonObject o{{"id", id}};
    if (status)
        o.insert("status", QString::fromUtf8(status));
    if (!label.isEmpty())
        o.insert("label", label);
    if (!task.isEmpty())
        o.insert("task", task);
    if (!result.isEmpty())
        o.insert("result", result);
    return o;
}

// Goes through the JSON form, so the record is parsed just as one from the server would be.
inline Subagent task(const QString &id, const char *status, const QString &label = {}, const QString &text = {},
                     const QString &result = {})
{
    return Subagent::fromJson(taskJson(id, status, label, text, result));
}

inline QByteArray listJson(const QList<QJsonObject> &tasks)
{
    QJsonArray list;
    for (const QJsonObject &t : tasks)
        list.append(t);
    return compact({{"subagents", list}});
}

inline Role role(const QString &id, const QString &name)
{
    Role r;
    r.roleId = id;
    r.name = name;
    return r;
}

inline WorkflowFile file(const QString &key, std::optional<QString> bucket = QStringLiteral("b1"),
                         std::optional<QString> etag = QStringLiteral("e1"))
{
    WorkflowFile f;
    f.s3Key = key;
    // The part after the last slash: "a/b/c.json" gives "c.json", and a key without a slash is
    // kept whole.
    f.filename = key.section(QLatin1Char('/'), -1);
    f.bucket = std::move(bucket);
    f.etag = std::move(etag);
    return f;
}

inline QJsonObject fileJson(const WorkflowFile &f)
{
    return f.toJson();
}

}  // namespace bg_test

class BackgroundFixture : public ::testing::Test {
protected:
    BackgroundFixture()
    {
        client = std::make_unique<APIClient>(fake.url(), QSet<QString>{FakeConsole::localHost});
        client->transport().setToken(QStringLiteral("t"));
        // The notices object is shared and outlives each test. Because `noticeContext` is the
        // receiver, the connection ends with the fixture and the captured `this` is never used
        // after that.
        QObject::connect(&Notices::shared(), &Notices::kvtUnauthorized, &noticeContext, [this] { ++notices; });
    }

    // Requests to a method and path so far.
    int hits(const QByteArray &method, const QByteArray &path) const
    {
        return int(fake.requestsTo(method, path).size());
    }

    // Declared before the client, so the server is destroyed after it.
    FakeConsole fake;
    std::unique_ptr<APIClient> client;
    int notices = 0;

private:
    QObject noticeContext;
};
