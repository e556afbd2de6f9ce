/*
 * Builds the byte strings that a passkey authenticator returns, each function working from its
 * arguments alone with no shared state. For a new credential the results nest: the key map from
 * coseEc2P256Key ends the block made by attestedCredential, that block becomes the tail of
 * authenticatorData, and noneAttestationObject wraps the whole. The key map and the attestation
 * object are CBOR and go through CborWriter; the other layouts are joined by hand.
 */
#include "platform/WebAuthnEncoding.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A small CBOR writer: only the major types the formats above use, with the shortest
// length encodings, as canonical CBOR asks.
class CborWriter {
public:
    void unsignedInt(quint64 value) { head(0, value); }
    // CBOR stores a negative n as -1 - n, so -7 is written as 6 under major type 1, the single
    // byte 0x26. The subtraction cannot overflow, even for the smallest qint64.
    void negativeInt(qint64 value) { head(1, quint64(-1 - value)); }
    void bytes(const QByteArray &b)
    {
        head(2, quint64(b.size()));
        m_out += b;
    }
    void text(const QByteArray &utf8)
    {
        head(3, quint64(utf8.size()));
        m_out += utf8;
    }
    // Writes only the header; the caller must follow it with exactly this many key and value
    // items.
    void map(quint64 pairs) { head(5, pairs); }
    void integer(qint64 value)
    {
        if (value >= 0)
            unsignedInt(quint64(value));
        else
            negativeInt(value);
    }
    const QByteArray &data() const { return m_out; }

private:
    // The top three bits hold the major type, the low five the value itself or a marker, 24 to 27,
    // for 1, 2, 4 or 8 following bytes. A 32-byte string thus starts 0x58 0x20.
    void head(quint8 major, quint64 value)
    {
        const quint8 type = quint8(major << 5);
        if (value < 24) {
            m_out += char(type | value);
        } else if (value <= 0xff) {
            m_out += char(type | 24);
            m_out += char(value);
        } else if (value <= 0xffff) {
            m_out += char(type | 25);
            appendBigEndian(value, 2);
        } else if (value <= 0xffffffffULL) {
            m_out += char(type | 26);
            appendBigEndian(value, 4);
        } else {
            m_out += char(type | 27);
            appendBigEndian(value, 8);
        }
    }
    void appendBigEndian(quint64 value, int width)
    {
        for (int i = width - 1; i >= 0; --i)
            m_out += char((value >> (8 * i)) & 0xff);
    }
    QByteArray m_out;
};

// A JSON string literal, quotes included, escaped by Qt's writer.
QByteArray jsonString(const QString &value)
{
    // QJsonDocument takes only an array or object at the top, so the text is wrapped in a
    // one-element array and the brackets are cut off again.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

}  // namespace

namespace webauthn {

QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray clientDataJSON(const QString &type, const QByteArray &challenge, const QString &rpId)
{
    // Built by hand: relying parties may read the members in this order.
    return QByteArrayLiteral("{\"type\":") + jsonString(type) + QByteArrayLiteral(",\"challenge\":")
           + jsonString(QString::fromLatin1(base64Url(challenge))) + QByteArrayLiteral(",\"origin\":")
           + jsonString(QStringLiteral("https://") + rpId) + QByteArrayLiteral("}");
}

QByteArray authenticatorData(const QString &rpId, quint8 flags, quint32 signCount, const QByteArray &attestedData)
{
    // The fixed part is 32 + 1 + 4 = 37 bytes. The flags go out as given, so a caller passing
    // attested data must set that bit itself.
    QByteArray out = QCryptographicHash::hash(rpId.toUtf8(), QCryptographicHash::Sha256);
    out += char(flags);
    for (int i = 3; i >= 0; --i)
        out += char((signCount >> (8 * i)) & 0xff);
    out += attestedData;
    return out;
}

QByteArray attestedCredential(const QByteArray &credentialId, const QByteArray &coseKey)
{
    QByteArray out(16, '\0');
    // The length field has two bytes, so an id may have at most 65535 bytes; 32 gives 00 20.
    out += char((credentialId.size() >> 8) & 0xff);
    out += char(credentialId.size() & 0xff);
    out += credentialId;
    out += coseKey;
    return out;
}

QByteArray coseEc2P256Key(const QByteArray &x, const QByteArray &y)
{
    // Keys in canonical order: 1, 3, -1, -2, -3.
    CborWriter w;
    // The count must match the five pairs below. Their encoded keys ascend as 01, 03, 20, 21, 22.
    w.map(5);
    w.integer(1);   // kty
    w.integer(2);   // EC2
    w.integer(3);   // alg
    w.integer(-7);  // ES256
    w.integer(-1);  // crv
    w.integer(1);   // P-256
    w.integer(-2);
    w.bytes(x);
    w.integer(-3);
    w.bytes(y);
    return w.data();
}

QByteArray noneAttestationObject(const QByteArray &authData)
{
    // Canonical order: shorter keys first.
    CborWriter w;
    w.map(3);
    w.text("fmt");
    w.text("none");
    w.text("attStmt");
    w.map(0);
    w.text("authData");
    w.bytes(authData);
    return w.data();
}

}  // namespace webauthn
