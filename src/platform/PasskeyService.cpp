/*
 * Supplies the relying party id fixed by the build and prepares the UTF-8 text that what()
 * returns.
 */
#include "platform/PasskeyService.h"

#ifndef KESTROVA_PASSKEY_RP_ID
#error "KESTROVA_PASSKEY_RP_ID must be set by the build"
#endif

QString passkeyRelyingPartyId()
{
    return QStringLiteral(KESTROVA_PASSKEY_RP_ID);
}

PasskeyError::PasskeyError(Kind kind, QString text)
    : m_kind(kind)
    , m_text(std::move(text))
    , m_what(m_text.toStdString())
{}
