#pragma once

#include <QByteArray>
#include <QString>

// The byte formats a passkey authenticator hands to a relying party.
namespace webauthn {

// Authenticator-data flag bits.
constexpr quint8 userPresent = 0x01;
constexpr quint8 userVerified = 0x04;
constexpr quint8 attestedCredentialData = 0x40;

// Base64url without padding.
QByteArray base64Url(const QByteArray &bytes);

// The client data: {"type":…,"challenge":…,"origin":"https://"+rpId}, keys in that order.
QByteArray clientDataJSON(const QString &type, const QByteArray &challenge, const QString &rpId);

// SHA-256(rpId) ‖ flags ‖ signCount (big-endian) ‖ attested credential data.
QByteArray authenticatorData(const QString &rpId, quint8 flags, quint32 signCount, const QByteArray &attestedData = {});

// AAGUID (16 zero bytes) ‖ credential id length (big-endian) ‖ credential id ‖ COSE key.
QByteArray attestedCredential(const QByteArray &credentialId, const QByteArray &coseKey);

// The COSE_Key of an ES256 public key: {1:2, 3:-7, -1:1, -2:x, -3:y}.
QByteArray coseEc2P256Key(const QByteArray &x, const QByteArray &y);

// {"fmt":"none","attStmt":{},"authData":authData}.
QByteArray noneAttestationObject(const QByteArray &authData);

}  // namespace webauthn
