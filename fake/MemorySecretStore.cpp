/*
 * Reads, writes and deletes each log their call first, then let maybeFail throw an armed error,
 * and only then touch the entry map. A failed call is therefore still recorded. Seeding and
 * inspecting go straight to the map, so armed failures don't affect them.
 */
#include "fake/MemorySecretStore.h"

void MemorySecretStore::maybeFail(Operation operation)
{
    auto it = m_failures.find(operation);
    if (it == m_failures.end())
        return;
    // With after = 2 and times = 1, calls one and two use up the passes, the third throws and the
    // fourth succeeds.
    if (it->passes > 0) {
        --it->passes;
        return;
    }
    // Copied because the erase below destroys the stored failure before the throw.
    const SecretStoreError error = it->error;
    if (it->remaining && --*it->remaining <= 0)
        m_failures.erase(it);
    throw error;
}

QCoro::Task<std::optional<QByteArray>> MemorySecretStore::readSecret(QString service, QString account)
{
    m_calls.append({Operation::read, service, account, {}});
    maybeFail(Operation::read);
    co_return entry(service, account);
}

QCoro::Task<> MemorySecretStore::writeSecret(QString service, QString account, QByteArray secret)
{
    m_calls.append({Operation::write, service, account, secret});
    maybeFail(Operation::write);
    m_entries.insert({service, account}, secret);
    co_return;
}

QCoro::Task<> MemorySecretStore::deleteSecret(QString service, QString account)
{
    m_calls.append({Operation::remove, service, account, {}});
    maybeFail(Operation::remove);
    m_entries.remove({service, account});
    co_return;
}

void MemorySecretStore::failOn(Operation operation, SecretStoreError error, std::optional<int> times, int after)
{
    // Replaces any failure already armed for this operation, including its remaining counts.
    m_failures.insert(operation, Failure{std::move(error), times, after});
}

void MemorySecretStore::clearFailures()
{
    m_failures.clear();
}

void MemorySecretStore::put(const QString &service, const QString &account, const QByteArray &secret)
{
    m_entries.insert({service, account}, secret);
}

std::optional<QByteArray> MemorySecretStore::entry(const QString &service, const QString &account) const
{
    const auto it = m_entries.constFind({service, account});
    // A missing entry gives none, while a stored empty secret gives an empty array.
    if (it == m_entries.constEnd())
        return std::nullopt;
    return *it;
}

QStringList MemorySecretStore::accounts(const QString &service) const
{
    QStringList out;
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it) {
        if (it.key().first == service)
            out.append(it.key().second);
    }
    out.sort();
    return out;
}
