#pragma once

#include "support/Async.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include <exception>
#include <memory>

namespace platform_test {

// True when a Secret Service answers on the session bus (as under scripts/test).
inline bool secretServiceReachable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()
           && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
}

// Every folder of ours that the client or a library on its behalf could write to.
inline QStringList appFolders()
{
    QStringList folders;
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString path = qEnvironmentVariable(variable);
        if (!path.isEmpty())
            folders.append(path);
    }
    for (auto location : {QStandardPaths::AppDataLocation, QStandardPaths::AppConfigLocation,
                          QStandardPaths::CacheLocation, QStandardPaths::GenericConfigLocation})
        folders.append(QStandardPaths::writableLocation(location));
    folders.removeDuplicates();
    return folders;
}

// Files under `folders` that contain any of `needles`.
inline QStringList filesContaining(const QStringList &folders, const QList<QByteArray> &needles)
{
    QStringList hits;
    for (const QString &folder : folders) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray content = file.readAll();
            for (const QByteArray &needle : needles) {
                if (!needle.isEmpty() && content.contains(needle)) {
                    hits.append(path);
                    break;
                }
            }
        }
    }
    hits.removeDuplicates();
    return hits;
}

// A coroutine started now and looked at later, for requests that wait on the user.
template<typename T>
class Pending {
public:
    explicit Pending(QCoro::Task<T> task)
        : m_out(std::make_shared<testing_async::Outcome<T>>())
        , m_driver(testing_async::drive<T>(std::move(task), m_out))
    {}
    bool done() const { return m_out->done; }
    // Waits for the end; rethrows the coroutine's exception.
    T result()
    {
        if (!waitUntil([this] { return m_out->done; }))
            throw std::runtime_error("request did not finish in time");
        if (m_out->error)
            std::rethrow_exception(m_out->error);
        return *m_out->value;
    }

private:
    std::shared_ptr<testing_async::Outcome<T>> m_out;
    QCoro::Task<> m_driver;
};

// Runs `task` and gives the error of type E it ends with; fails the test when it
// ends otherwise.
template<typename E, typename T>
std::optional<E> errorOf(QCoro::Task<T> task)
{
    try {
        runSync(std::move(task));
    } catch (const E &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "unexpected exception: " << e.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "succeeded where a failure was expected";
    return std::nullopt;
}

}  // namespace platform_test
