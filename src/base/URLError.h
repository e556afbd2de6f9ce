#pragma once

#include <QNetworkReply>
#include <QString>

#include <exception>
#include <string>

// A failure of the transfer itself (no HTTP answer arrived, or the answer was cut
// off), with the codes the client tells apart and a readable description.
class URLError : public std::exception {
public:
    enum class Code {
        cancelled,
        timedOut,
        notConnectedToInternet,
        networkConnectionLost,
        dataNotAllowed,
        cannotFindHost,
        cannotConnectToHost,
        secureConnectionFailed,
        badServerResponse,
        tooManyRedirects,
        unknown,
    };

    explicit URLError(Code code, QString description = {});

    // Maps a QNetworkReply failure; `timedOut` marks an abort made by our own idle timer.
    static URLError fromReply(QNetworkReply::NetworkError error, bool timedOut, const QString &qtDescription = {});

    Code code() const { return m_code; }
    const QString &localizedDescription() const { return m_description; }
    const char *what() const noexcept override { return m_what.c_str(); }

    static QString defaultDescription(Code code);

private:
    Code m_code;
    QString m_description;
    std::string m_what;
};
