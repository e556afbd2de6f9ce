#pragma once

// An application model for the storage views: a fake console, a client, a file
// store with its own uploader (records in a private folder), bound to account
// "acct-1" and customer "cust-1", with Tovrins "role-1" and "role-2" and the first
// one selected unless a test says otherwise.

#include "support/StorageUiTestSupport.h"

#include "api/APITransport.h"
#include "session/AppState.h"
#include "chat/ChatStore.h"
#include "storage/StackmereStore.h"
#include "storage/StackmereUploader.h"
#include "fake/MemorySecretStore.h"

#include <QTemporaryDir>

namespace storageui_test {

inline const QByteArray kConfig = "/api/stackmere/personal/config";
inline const QByteArray kAccountConfig = "/api/stackmere/config";
inline const QByteArray kQuota = "/api/stackmere/quota";
inline const QByteArray kDelete = "/api/stackmere/personal/delete";
inline const QByteArray kLink = "/api/stackmere/personal/link";
inline const QByteArray kDownload = "/api/stackmere/download";
inline const QByteArray kBegin = "/api/stackmere/personal/upload/begin";

inline Role tovrin(const QString &id, const QString &name)
{
    Role r;
    r.roleId = id;
    r.name = name;
    return r;
}

// The configuration answer listing `files`.
inline QByteArray configWith(const QList<StackmereFile> &files, const QString &customer = QStringLiteral("cust-1"))
{
    QJsonArray list;
    for (const StackmereFile &f : files)
        list.append(f.toJson());
    return compact({{"customer_id", customer}, {"files", list}});
}

class StorageViewFixture : public ::testing::Test {
protected:
    StorageViewFixture()
    {
        client.transport().setToken(QStringLiteral("tok"));
        uploader.setApplicationSupportFolder(records.path());
        QObject::connect(&Notices::shared(), &Notices::kvtUnauthorized, &context, [this] { ++unauthorizedNotices; });
        fake.on("GET", kConfig).json(200, configWith({}));
        fake.on("GET", kQuota).json(200, R"({"used_bytes":1000,"limit_bytes":10000})");
        AppState::Dependencies deps;
        deps.api = &client;
        deps.secrets = &secrets;
        deps.stackmere = &store;
        app = std::make_unique<AppState>(std::move(deps));
    }
    ~StorageViewFixture() override
    {
        // Loads still running end first, and the refreshes waiting for them resume
        // (on the next turn of the event loop), so nothing is left suspended.
        waitUntil([this] {
            for (const StackmereStore::ScopeState &state : store.states())
                if (state.isLoading)
                    return false;
            return true;
        });
        QCoreApplication::processEvents();
        app.reset();
    }

    // Signed in: the store bound, two Tovrins, the first selected.
    void bind(bool withTovrins = true)
    {
        store.bind(QStringLiteral("acct-1"), QStringLiteral("cust-1"));
        if (withTovrins) {
            app->setRoles({tovrin(QStringLiteral("role-1"), QStringLiteral("Ledger")),
                           tovrin(QStringLiteral("role-2"), QStringLiteral("Scout"))});
            app->chatStore().setSelectedRoleId(QStringLiteral("role-1"));
        }
    }
    void select(const QString &roleId) { app->chatStore().setSelectedRoleId(roleId); }
    StackmereScope scopeOf(const QString &roleId = QStringLiteral("role-1")) const
    {
        return StackmereScope{QStringLiteral("acct-1"), QStringLiteral("cust-1"), roleId};
    }
    // Loads the scope's list from the console's current answer.
    void load(const QString &roleId = QStringLiteral("role-1"))
    {
        runSync(store.refresh(scopeOf(roleId), QStringLiteral("test")));
    }
    int requestCount(const QByteArray &method, const QByteArray &path) const
    {
        return int(fake.requestsTo(method, path).size());
    }

    FakeConsole fake;
    APIClient client{fake.url(), QSet<QString>{FakeConsole::localHost, FakeConsole::loopbackHost}};
    MemorySecretStore secrets;
    QTemporaryDir records;
    StackmereUploader uploader{&client};
    StackmereStore store{&uploader, &client};
    std::unique_ptr<AppState> app;
    QObject context;
    int unauthorizedNotices = 0;
};

}  // namespace storageui_test
