#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

// A read of one entry that qtkeychain keeps in the Secret Service, straight over
// D-Bus. Through qtkeychain a launch's first read loads libsecret and GIO, opens a
// second bus connection and makes two look-ups; this takes some 15 ms less, which the
// stored session waited for. The transfer is encrypted as libsecret does it (a
// Diffie-Hellman key exchange, then AES).
//
// It answers with an entry it found and read, or with no entry when the service has
// none for the key; anything else (a locked entry, a service that does not offer the
// encryption, an entry kept in a form qtkeychain does not read back as bytes, any
// error) is left to qtkeychain, which reads, prompts and reports as before. Blocking:
// it runs on the secret store's own thread, whose event loop closes a session opened
// and not needed.
namespace SecretServiceRead {

struct Answer {
    // `undecided`: left to qtkeychain.
    enum class Kind { undecided, found, absent };
    Kind kind = Kind::undecided;
    QByteArray secret;  // found
};

// What qtkeychain would answer for the entry of `key` under `service`: its bytes, or
// that there is none; undecided when that cannot be told here.
Answer read(const QString &service, const QString &key);

// Whether qtkeychain keeps its entries in the Secret Service in this environment: it
// does unless told otherwise by QTKEYCHAIN_BACKEND or running under KDE, where it uses
// KWallet (whose entries a Secret Service read would not see, or see out of date).
bool qtKeychainUsesSecretService(const QProcessEnvironment &environment);

}  // namespace SecretServiceRead
