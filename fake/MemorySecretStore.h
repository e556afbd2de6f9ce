#pragma once

#include "platform/SecretStore.h"

#include <QList>
#include <QMap>
#include <QPair>

#include <optional>

// An in-memory secret store for tests. It records every call, answers at once, and
// can be told to fail an operation (for a number of calls, or until told otherwise).
class MemorySecretStore final : public SecretStore {
public:
    enum class Operation { read, write, remove };

    struct Call {
        Operation operation;
        QString service;
        QString account;
        QByteArray secret;  // write only

        bool operator==(const Call &) const = default;
    };

    QCoro::Task<std::optional<QByteArray>> readSecret(QString service, QString account) override;
    QCoro::Task<> writeSecret(QString service, QString account, QByteArray secret) override;
    QCoro::Task<> deleteSecret(QString service, QString account) override;

    // Makes `operation` throw `error`: after letting the next `after` calls of it
    // through, for `times` calls, or for every call when `times` is none, until
    // clearFailures(). A failed call changes nothing.
    void failOn(Operation operation, SecretStoreError error, std::optional<int> times = std::nullopt, int after = 0);
    void clearFailures();

    // Seeds or inspects an entry without recording a call.
    void put(const QString &service, const QString &account, const QByteArray &secret);
    std::optional<QByteArray> entry(const QString &service, const QString &account) const;
    // Accounts stored under `service`, sorted.
    QStringList accounts(const QString &service) const;

    const QList<Call> &calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }

private:
    struct Failure {
        SecretStoreError error;
        std::optional<int> remaining;
        int passes;
    };
    void maybeFail(Operation operation);

    QMap<QPair<QString, QString>, QByteArray> m_entries;
    QMap<Operation, Failure> m_failures;
    QList<Call> m_calls;
};
