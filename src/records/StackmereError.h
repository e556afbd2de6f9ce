#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <exception>
#include <optional>
#include <string>

class APIError;
class URLError;
struct CancellationError;

// The one error of everything that touches file storage. Each case has a user text;
// a short, harmless server message may stand in for it.
class StackmereError : public std::exception {
public:
    enum class Kind {
        forbidden,
        notFound,
        conflict,
        gone,
        tooLarge,
        quotaExceeded,
        unavailable,
        invalid,
        uploadRejected,
        decoding,
        transport,
        unauthorized,
        rateLimited,
        roleRequired,
        uploadCancelled,
        uploadInterrupted,
        cancelled,
    };

    static StackmereError forbidden(std::optional<QString> message = std::nullopt);
    static StackmereError notFound(std::optional<QString> message = std::nullopt);
    static StackmereError conflict(std::optional<QString> message = std::nullopt);
    static StackmereError gone(std::optional<QString> message = std::nullopt);
    static StackmereError tooLarge(std::optional<QString> message = std::nullopt);
    static StackmereError quotaExceeded(std::optional<qint64> used, std::optional<qint64> limit,
                                        std::optional<qint64> fileBytes, std::optional<QString> message = std::nullopt);
    static StackmereError unavailable(std::optional<QString> message = std::nullopt);
    static StackmereError invalid(std::optional<QString> message = std::nullopt);
    static StackmereError uploadRejected(std::optional<QString> message = std::nullopt);
    static StackmereError decoding(QString text);
    static StackmereError transport(QString text);
    static StackmereError unauthorized();
    static StackmereError rateLimited();
    static StackmereError roleRequired();
    static StackmereError uploadCancelled();
    static StackmereError uploadInterrupted();
    static StackmereError cancelled();

    // From a file-storage answer that did not succeed: its HTTP status (0 when the
    // answer carried none) and its body. Never fails.
    StackmereError(int status, const QByteArray &body);

    // Any failure as a storage error: a storage error passes unchanged, cancellations
    // become `cancelled`, URL-loading and console errors their matching cases, and
    // anything else a generic transport failure.
    static StackmereError from(std::exception_ptr failure);
    static StackmereError from(const StackmereError &error);
    static StackmereError from(const CancellationError &error);
    static StackmereError from(const URLError &error);
    static StackmereError from(const APIError &error);
    static StackmereError from(const std::exception &error);

    Kind kind() const { return m_kind; }
    // The carried text: the optional message of the message cases, the text of
    // `decoding` and `transport`; none for the cases without payload.
    const std::optional<QString> &message() const { return m_message; }
    // `quotaExceeded` only: bytes held now, the storage's size, the file that did not fit.
    std::optional<qint64> used() const { return m_used; }
    std::optional<qint64> limit() const { return m_limit; }
    std::optional<qint64> fileBytes() const { return m_fileBytes; }

    // The user text; none only for `cancelled`.
    std::optional<QString> errorDescription() const;

    bool operator==(const StackmereError &other) const
    {
        return m_kind == other.m_kind && m_message == other.m_message && m_used == other.m_used
               && m_limit == other.m_limit && m_fileBytes == other.m_fileBytes;
    }

    const char *what() const noexcept override { return m_what.c_str(); }

private:
    explicit StackmereError(Kind kind, std::optional<QString> message = std::nullopt);
    void updateWhat();

    Kind m_kind = Kind::transport;
    std::optional<QString> m_message;
    std::optional<qint64> m_used;
    std::optional<qint64> m_limit;
    std::optional<qint64> m_fileBytes;
    std::string m_what;
};

// A server's error text when it may be shown to the user: one line of at most 240
// characters that names no address, credential, internal name, stack trace, stream,
// process or path. None otherwise.
std::optional<QString> sanitizeServerMessage(const std::optional<QString> &text);

// A byte count from one member of a parsed JSON object: a number (fraction dropped;
// true and false count as 1 and 0) or a string of decimal digits with an optional
// sign. None for anything else, and for a count outside 64 bits.
std::optional<qint64> int64Value(const QJsonValue &value);
