#pragma once

#include <QString>

// Certificate authorities named the OpenSSL way, trusted beside the system's: the
// PEM bundle in SSL_CERT_FILE and the PEM files of the folders in SSL_CERT_DIR
// (separated by ":"). Organisations hand out their own authority like this (a
// TLS-inspecting proxy, an internal console address); without it such a user could
// make no secure connection at all.
namespace TrustedAuthorities {

// Adds the authorities found to the default TLS configuration, which every
// connection of the client starts from. Nothing changes when neither names a
// readable certificate. Returns how many certificates were added. Call it before the
// first connection.
int addFromEnvironment();
// The same with the two values given.
int add(const QString &certFile, const QString &certDirs);

}  // namespace TrustedAuthorities
