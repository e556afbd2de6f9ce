#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <exception>
#include <optional>
#include <string>

// Why a secret-store operation failed. A missing entry is not a failure: reading one
// gives none, deleting one does nothing.
class SecretStoreError : public std::exception {
public:
    enum class Kind {
        unavailable,   // no secret service could be reached (no session bus, no keyring daemon)
        accessDenied,  // the service refused (a locked keyring, the user said no)
        failed,        // anything else the service reported
    };

    SecretStoreError(Kind kind, QString detail);

    Kind kind() const { return m_kind; }
    // What the service itself said; may be empty. Never holds secret data.
    const QString &detail() const { return m_detail; }
    // A readable sentence for the user.
    QString text() const;

    const char *what() const noexcept override { return m_what.c_str(); }

private:
    Kind m_kind;
    QString m_detail;
    std::string m_what;
};

// The desktop's store of small secrets (tokens, keys), addressed by service and account.
// Operations throw SecretStoreError on failure. Implementations never log or show the
// secret bytes, and never fall back to writing them in the clear.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The stored bytes, or none when no entry exists under service and account.
    virtual QCoro::Task<std::optional<QByteArray>> readSecret(QString service, QString account) = 0;
    // Stores the bytes, replacing any earlier entry.
    virtual QCoro::Task<> writeSecret(QString service, QString account, QByteArray secret) = 0;
    // Removes the entry; succeeds when there is none.
    virtual QCoro::Task<> deleteSecret(QString service, QString account) = 0;
};
