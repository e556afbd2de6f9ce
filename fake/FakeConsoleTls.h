#pragma once

#include <QSslCertificate>
#include <QSslKey>

// The fake console's TLS identity: a self-signed P-256 certificate with
// subject-alternative names for "localhost", "127.0.0.1" and "127.0.0.2", made
// with OpenSSL on first use and kept for the rest of the process, so that every
// fake in a test run shares one certificate and trusting it once is enough.
struct FakeTlsIdentity {
    QSslCertificate certificate;
    QSslKey key;
};

// Null certificate and key when OpenSSL could not make them (the https
// listeners then stay closed and the https tests fail with a clear message).
const FakeTlsIdentity &fakeTlsIdentity();
