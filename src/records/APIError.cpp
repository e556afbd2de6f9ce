/*
 * Carries one request failure as a kind, a status and a text, built through the named factories
 * because the constructor is private. errorDescription turns these into the user's text.
 */
#include "records/APIError.h"

#include <QStringDecoder>

APIError::APIError(Kind kind, int status, QString text)
    : m_kind(kind)
    , m_status(status)
    , m_text(std::move(text))
{
    // Runs after the members are set, since errorDescription reads them. The string is stored
    // because what() returns a pointer into it.
    m_what = errorDescription().value_or(QStringLiteral("cancelled")).toStdString();
}

APIError APIError::badStatus(int status, QString body)
{
    return APIError(Kind::badStatus, status, std::move(body));
}
APIError APIError::decoding(QString text)
{
    return APIError(Kind::decoding, 0, std::move(text));
}
APIError APIError::transport(QString text)
{
    return APIError(Kind::transport, 0, std::move(text));
}
APIError APIError::noToken()
{
    return APIError(Kind::noToken, 0, {});
}
APIError APIError::cancelled()
{
    return APIError(Kind::cancelled, 0, {});
}

std::optional<QString> APIError::errorDescription() const
{
    switch (m_kind) {
    case Kind::badStatus:
        return QStringLiteral("Server ") + QString::number(m_status) + QStringLiteral(": ") + m_text;
    case Kind::decoding:
        return QStringLiteral("Decode failed: ") + m_text;
    case Kind::transport:
        return m_text;
    case Kind::noToken:
        return QStringLiteral("No session token.");
    case Kind::cancelled:
        return std::nullopt;
    }
    return std::nullopt;
}

QString errorBodyPrefix(const QByteArray &body, int limit)
{
    const QByteArray cut = body.left(limit);
    // Stateless makes a character cut off at the end count as an error. Decoding happens on
    // conversion to QString, so hasError() must be asked afterwards.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(cut);
    if (decoder.hasError())
        return {};
    return text;
}
