/*
 * Turns a failure's kind and the service's own words into one readable sentence, built once at
 * construction for what().
 */
#include "platform/SecretStore.h"

// m_what calls text(), which reads m_kind and m_detail, so it must stay declared after both.
SecretStoreError::SecretStoreError(Kind kind, QString detail)
    : m_kind(kind)
    , m_detail(std::move(detail))
    , m_what(text().toStdString())
{}

QString SecretStoreError::text() const
{
    QString sentence;
    switch (m_kind) {
    case Kind::unavailable:
        sentence = QStringLiteral("The system keyring is not available.");
        break;
    case Kind::accessDenied:
        sentence = QStringLiteral("Access to the system keyring was denied.");
        break;
    case Kind::failed:
        sentence = QStringLiteral("The system keyring could not complete the request.");
        break;
    }
    if (!m_detail.isEmpty())
        sentence += QStringLiteral(" (") + m_detail + QStringLiteral(")");
    return sentence;
}
