#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

// The failure of a console request. It lives beside the records because the
// file-storage error maps from it.
class APIError : public std::exception {
public:
    enum class Kind { badStatus, decoding, transport, noToken, cancelled };

    static APIError badStatus(int status, QString body);
    static APIError decoding(QString text);
    static APIError transport(QString text);
    static APIError noToken();
    static APIError cancelled();

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }         // badStatus only
    const QString &text() const { return m_text; }  // body (badStatus) or the payload text

    // The user text; none for `cancelled`.
    std::optional<QString> errorDescription() const;

    bool operator==(const APIError &other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status && m_text == other.m_text;
    }

    const char *what() const noexcept override { return m_what.c_str(); }

private:
    APIError(Kind kind, int status, QString text);
    Kind m_kind;
    int m_status = 0;
    QString m_text;
    std::string m_what;
};

// The first `limit` bytes of an error body as UTF-8 text; empty when those bytes are
// not valid UTF-8 (a cut through a multi-byte character included).
QString errorBodyPrefix(const QByteArray &body, int limit);
