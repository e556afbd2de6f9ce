/*
 * Reduces Qt's many network errors to the client's own short list of codes and gives each code a
 * fixed English sentence. A failed reply enters through fromReply(), which picks the code; the
 * constructor then fills in the default sentence when it was given no description.
 */
#include "base/URLError.h"

// m_what is built from m_description, so the two members must stay declared in that order. Keeping
// the converted text in the object lets what() return a pointer that stays valid as long as the
// error is unchanged.
URLError::URLError(Code code, QString description)
    : m_code(code)
    , m_description(description.isEmpty() ? defaultDescription(code) : description)
    , m_what(m_description.toStdString())
{}

QString URLError::defaultDescription(Code code)
{
    switch (code) {
    case Code::cancelled:
        return QStringLiteral("cancelled");
    case Code::timedOut:
        return QStringLiteral("The request timed out.");
    case Code::notConnectedToInternet:
        return QStringLiteral("The Internet connection appears to be offline.");
    case Code::networkConnectionLost:
        return QStringLiteral("The network connection was lost.");
    case Code::dataNotAllowed:
        return QStringLiteral("The network connection does not allow data transfers.");
    case Code::cannotFindHost:
        return QStringLiteral("A server with the specified hostname could not be found.");
    case Code::cannotConnectToHost:
        return QStringLiteral("Could not connect to the server.");
    case Code::secureConnectionFailed:
        return QStringLiteral("A secure connection to the server could not be made.");
    case Code::badServerResponse:
        return QStringLiteral("The server sent a response that could not be read.");
    case Code::tooManyRedirects:
        return QStringLiteral("Too many redirects occurred trying to open the URL.");
    // Leaves the switch for the general sentence at the end. Without a default label, the compiler
    // can warn when a new code has no case here.
    case Code::unknown:
        break;
    }
    return QStringLiteral("The request failed.");
}

URLError URLError::fromReply(QNetworkReply::NetworkError error, bool timedOut, const QString &qtDescription)
{
    Q_UNUSED(qtDescription);
    // Must come before the switch: aborting a reply makes Qt report OperationCanceledError, so a
    // transfer stopped by the idle timer would otherwise read as cancelled.
    if (timedOut)
        return URLError(Code::timedOut);
    switch (error) {
    case QNetworkReply::OperationCanceledError:
        return URLError(Code::cancelled);
    case QNetworkReply::TimeoutError:
        return URLError(Code::timedOut);
    case QNetworkReply::HostNotFoundError:
        return URLError(Code::cannotFindHost);
    case QNetworkReply::ConnectionRefusedError:
        return URLError(Code::cannotConnectToHost);
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return URLError(Code::networkConnectionLost);
    case QNetworkReply::NetworkSessionFailedError:
        return URLError(Code::notConnectedToInternet);
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::InsecureRedirectError:
        return URLError(Code::secureConnectionFailed);
    case QNetworkReply::TooManyRedirectsError:
        return URLError(Code::tooManyRedirects);
    case QNetworkReply::ProtocolFailure:
        return URLError(Code::badServerResponse);
    // Errors not listed above, such as ContentNotFoundError, end up here.
    default:
        return URLError(Code::unknown);
    }
}
