#pragma once

#include "platform/SecretStore.h"

#include <memory>

// The secret store on the desktop's Secret Service (through qtkeychain). A read is
// answered straight from the Secret Service where it can be (SecretServiceRead), and
// by qtkeychain otherwise.
//
// Jobs run one at a time in the order they were issued, so a save issued after a
// delete always lands after it. The plain-file fallback of qtkeychain stays off: with
// no Secret Service reachable an operation fails and nothing is written anywhere.
//
// Jobs already issued run to their end even when the store is destroyed first. They
// run on a thread of the store's own, so a read goes on while the window is busy.
class KeychainSecretStore final : public SecretStore {
public:
    KeychainSecretStore();
    ~KeychainSecretStore() override;

    KeychainSecretStore(const KeychainSecretStore &) = delete;
    KeychainSecretStore &operator=(const KeychainSecretStore &) = delete;

    QCoro::Task<std::optional<QByteArray>> readSecret(QString service, QString account) override;
    QCoro::Task<> writeSecret(QString service, QString account, QByteArray secret) override;
    QCoro::Task<> deleteSecret(QString service, QString account) override;

    struct Queue;

private:
    std::shared_ptr<Queue> m_queue;
};
