/*
 * Turns failures of the file service into one error type with a text for the user. HTTP answers
 * enter through the status constructor, which picks a kind and filters the server's own message;
 * exceptions enter through the `from()` overloads, which sort them by type and pass bad statuses
 * on to that constructor. `errorDescription()` then chooses between the stored message and the
 * kind's standard text. A cancellation is an error without a description, so callers can end
 * quietly.
 */
#include "records/StackmereError.h"

#include "base/CurrentException.h"
#include "base/TaskHandle.h"
#include "base/TextUnits.h"
#include "base/URLError.h"
#include "records/APIError.h"
#include "records/RecordsLog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStringList>
#include <QVariant>

#include <cmath>
#include <iterator>

namespace {

// Shared by the standard transport text and by the conversions that have nothing more exact to
// say.
const QString kCouldNotReach = QStringLiteral("Couldn't reach the file service. Check your connection and try again.");

// The standard text of each kind, used when no message of its own is to be shown. `cancelled` has
// none and gives an empty string, but `errorDescription()` returns before asking for it.
QString caseText(StackmereError::Kind kind)
{
    using K = StackmereError::Kind;
    switch (kind) {
    case K::forbidden:
        return QStringLiteral("You no longer have access to this file or Tovrin. Refresh your files.");
    case K::notFound:
        return QStringLiteral("That file isn't available any more. Refresh your files.");
    case K::conflict:
        return QStringLiteral("This file changed. Refresh and try again.");
    case K::gone:
        return QStringLiteral("This link has expired. Create a new one if you still need it.");
    case K::tooLarge:
        return QStringLiteral("This file is too large for that action. Download the original instead.");
    case K::quotaExceeded:
        return QStringLiteral("Your workspace storage is full.");
    case K::unavailable:
        return QStringLiteral("File storage is temporarily unavailable. Try again in a moment.");
    case K::invalid:
        return QStringLiteral("That file request couldn't be completed. Refresh and try again.");
    case K::uploadRejected:
        return QStringLiteral("The upload didn't verify and no file was published. Try uploading it again.");
    case K::decoding:
        return QStringLiteral("The file service sent an unexpected response. Try again.");
    case K::transport:
        return kCouldNotReach;
    case K::unauthorized:
        return QStringLiteral("Your session expired. Sign in again to open your files.");
    case K::rateLimited:
        return QStringLiteral("Too many requests. Wait a moment and try again.");
    case K::roleRequired:
        return QStringLiteral("Select a Tovrin first \u2014 files are stored per Tovrin.");
    case K::uploadCancelled:
        return QStringLiteral("Upload cancelled.");
    case K::uploadInterrupted:
        return QStringLiteral("The upload was interrupted before it finished. Pick the file again to retry.");
    case K::cancelled:
        break;
    }
    return {};
}

// The category test covers the plain and no-break spaces. Tab, the line breaks and U+2028/U+2029
// belong to other Unicode categories and so are listed by value.
bool isTrimmedSpace(QChar c)
{
    const char16_t u = c.unicode();
    return c.category() == QChar::Separator_Space || u == 0x09 || (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028
           || u == 0x2029;
}

// Narrower than `isTrimmedSpace()`: a tab or space inside a message does not count as a break.
bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

}  // namespace

StackmereError::StackmereError(Kind kind, std::optional<QString> message)
    : m_kind(kind)
    , m_message(std::move(message))
{
    updateWhat();
}

// Stores a snapshot of the description as a standard string. It does not follow later changes, so
// it must run again whenever a member that feeds the description is set. `cancelled` has no
// description and gets a fixed word instead.
void StackmereError::updateWhat()
{
    m_what = errorDescription().value_or(QStringLiteral("cancelled")).toStdString();
}

StackmereError StackmereError::forbidden(std::optional<QString> m)
{
    return StackmereError(Kind::forbidden, std::move(m));
}
StackmereError StackmereError::notFound(std::optional<QString> m)
{
    return StackmereError(Kind::notFound, std::move(m));
}
StackmereError StackmereError::conflict(std::optional<QString> m)
{
    return StackmereError(Kind::conflict, std::move(m));
}
StackmereError StackmereError::gone(std::optional<QString> m)
{
    return StackmereError(Kind::gone, std::move(m));
}
StackmereError StackmereError::tooLarge(std::optional<QString> m)
{
    return StackmereError(Kind::tooLarge, std::move(m));
}
StackmereError StackmereError::unavailable(std::optional<QString> m)
{
    return StackmereError(Kind::unavailable, std::move(m));
}
StackmereError StackmereError::invalid(std::optional<QString> m)
{
    return StackmereError(Kind::invalid, std::move(m));
}
StackmereError StackmereError::uploadRejected(std::optional<QString> m)
{
    return StackmereError(Kind::uploadRejected, std::move(m));
}
// The text is kept in the error, but `errorDescription()` passes over it for this kind.
StackmereError StackmereError::decoding(QString text)
{
    return StackmereError(Kind::decoding, std::move(text));
}
StackmereError StackmereError::transport(QString text)
{
    return StackmereError(Kind::transport, std::move(text));
}
StackmereError StackmereError::unauthorized()
{
    return StackmereError(Kind::unauthorized);
}
StackmereError StackmereError::rateLimited()
{
    return StackmereError(Kind::rateLimited);
}
StackmereError StackmereError::roleRequired()
{
    return StackmereError(Kind::roleRequired);
}
StackmereError StackmereError::uploadCancelled()
{
    return StackmereError(Kind::uploadCancelled);
}
StackmereError StackmereError::uploadInterrupted()
{
    return StackmereError(Kind::uploadInterrupted);
}
StackmereError StackmereError::cancelled()
{
    return StackmereError(Kind::cancelled);
}

// The figures are optional one by one; the description leaves out a sentence whose figures are
// missing.
StackmereError StackmereError::quotaExceeded(std::optional<qint64> used, std::optional<qint64> limit,
                                             std::optional<qint64> fileBytes, std::optional<QString> message)
{
    StackmereError e(Kind::quotaExceeded, std::move(message));
    e.m_used = used;
    e.m_limit = limit;
    e.m_fileBytes = fileBytes;
    // The constructor made its snapshot before the figures were set, so without this call `m_what`
    // would lack them.
    e.updateWhat();
    return e;
}

// Gives the text to show, or nothing for a cancellation. Kinds that accept a server message prefer
// it over their standard text.
std::optional<QString> StackmereError::errorDescription() const
{
    switch (m_kind) {
    case Kind::forbidden:
    case Kind::notFound:
    case Kind::conflict:
    case Kind::gone:
    case Kind::tooLarge:
    case Kind::unavailable:
    case Kind::invalid:
    case Kind::uploadRejected:
        return m_message ? *m_message : caseText(m_kind);
    case Kind::decoding:
        return caseText(m_kind);  // the payload is for logs, never for the user
    case Kind::transport:
        // An empty message counts as missing here, unlike in the cases above, because the status
        // constructor passes an empty text for status 0 when the body has no usable message.
        return m_message && !m_message->isEmpty() ? *m_message : caseText(m_kind);
    case Kind::quotaExceeded: {
        // Builds up to three sentences: the message, the use against the limit, and the size of
        // the file. With a use and a limit but no file size, the result has the first two.
        QStringList sentences{m_message ? *m_message : caseText(m_kind)};
        // A limit of zero or less would make "Using ... of ..." meaningless, so it is skipped; a
        // use of zero is still shown.
        if (m_used && m_limit && *m_limit > 0)
            sentences << QStringLiteral("Using ") + byteCountText(*m_used) + QStringLiteral(" of ")
                             + byteCountText(*m_limit) + QLatin1Char('.');
        if (m_fileBytes && *m_fileBytes > 0)
            sentences << QStringLiteral("This file needs ") + byteCountText(*m_fileBytes) + QLatin1Char('.');
        return sentences.join(QLatin1Char(' '));
    }
    case Kind::unauthorized:
    case Kind::rateLimited:
    case Kind::roleRequired:
    case Kind::uploadCancelled:
    case Kind::uploadInterrupted:
        return caseText(m_kind);
    case Kind::cancelled:
        return std::nullopt;
    }
    return std::nullopt;
}

// Picks the kind from the HTTP status and, for 400 and 413, from flags in the body. Each path
// replaces the whole object by assignment, so the snapshot in `m_what` comes along from the
// factory's result.
StackmereError::StackmereError(int status, const QByteArray &body)
{
    // Stays empty when the body is not a JSON object, such as an HTML error page. Lookups then
    // give undefined values, so there is no message, the flags read false, and the status alone
    // decides.
    QJsonObject members;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (doc.isObject())
        members = doc.object();

    const QJsonValue errorText = members.value(QStringLiteral("error"));
    const std::optional<QString> message = errorText.isString() ? sanitizeServerMessage(errorText.toString())
                                                                : std::nullopt;
    // Requires a real JSON boolean: the text "true" or the number 1 does not set the flag.
    const auto isTrue = [&](const char *key) {
        const QJsonValue v = members.value(QLatin1String(key));
        return v.isBool() && v.toBool();
    };

    switch (status) {
    case 400:
        *this = isTrue("role_required") ? roleRequired() : invalid(message);
        return;
    case 401:
        *this = unauthorized();
        return;
    case 403:
        *this = forbidden(message);
        return;
    case 404:
        *this = notFound(message);
        return;
    case 409:
        *this = conflict(message);
        return;
    case 410:
        *this = gone(message);
        return;
    case 413:
        // The same status covers two cases: a full workspace, where the counts are passed on, and
        // a file too large for the action.
        if (isTrue("quota_exceeded")) {
            const auto used = int64Value(members.value(QStringLiteral("used_bytes")));
            const auto limit = int64Value(members.value(QStringLiteral("limit_bytes")));
            const auto fileBytes = int64Value(members.value(QStringLiteral("file_bytes")));
            *this = quotaExceeded(used, limit, fileBytes, message);
        } else {
            *this = tooLarge(message);
        }
        return;
    case 429:
        *this = rateLimited();
        return;
    // Status 0 is not an HTTP status; it is treated as a request that got no answer.
    case 0:
        *this = transport(message.value_or(QString()));
        return;
    // The remaining statuses split by range: 503 becomes `unavailable`, while 418 becomes
    // `invalid`.
    default:
        break;
    }
    *this = status >= 500 && status <= 599 ? unavailable(message) : invalid(message);
}

StackmereError StackmereError::from(const StackmereError &error)
{
    return error;
}

StackmereError StackmereError::from(const CancellationError &)
{
    return cancelled();
}

// Cancellation stays a cancellation, so it isn't shown as a network fault. Offline codes get their
// own hint, and codes not listed fall back to the general text.
StackmereError StackmereError::from(const URLError &error)
{
    switch (error.code()) {
    case URLError::Code::cancelled:
        return cancelled();
    // Reported as `unavailable`, not `transport`, though both arise from a URL error; code that
    // branches on the kind will see a timeout as a service problem.
    case URLError::Code::timedOut:
        return unavailable(QStringLiteral("The file service took too long to respond. Try again."));
    case URLError::Code::notConnectedToInternet:
    case URLError::Code::networkConnectionLost:
    case URLError::Code::dataNotAllowed:
        return transport(QStringLiteral("You're offline. Check your connection and try again."));
    default:
        break;
    }
    return transport(kCouldNotReach);
}

StackmereError StackmereError::from(const APIError &error)
{
    switch (error.kind()) {
    case APIError::Kind::badStatus:
        // The error's text is taken as the response body and goes back to UTF-8 bytes for the JSON
        // parser, so messages and flags are read as for a direct answer.
        return StackmereError(error.status(), error.text().toUtf8());
    case APIError::Kind::decoding:
        return decoding(error.text());
    case APIError::Kind::transport:
        return transport(error.text());
    case APIError::Kind::noToken:
        return unauthorized();
    case APIError::Kind::cancelled:
        return cancelled();
    }
    return transport(kCouldNotReach);
}

// Finds the dynamic type behind a base reference. Each cast yields a concrete type, so the inner
// `from()` calls pick the matching overload and do not come back here.
StackmereError StackmereError::from(const std::exception &error)
{
    if (const auto *e = dynamic_cast<const StackmereError *>(&error))
        return *e;
    if (const auto *e = dynamic_cast<const CancellationError *>(&error))
        return from(*e);
    if (const auto *e = dynamic_cast<const URLError *>(&error))
        return from(*e);
    if (const auto *e = dynamic_cast<const APIError *>(&error))
        return from(*e);
    return transport(kCouldNotReach);
}

// Rethrowing is how the type inside an exception pointer is recovered. The handlers return by
// value, so the result does not depend on the exception object's lifetime. Exceptions not derived
// from `std::exception` are covered too.
StackmereError StackmereError::from(std::exception_ptr failure)
{
    // `std::rethrow_exception` must not be given a null pointer, so this case is settled first.
    if (!failure)
        return transport(kCouldNotReach);
    try {
        std::rethrow_exception(failure);
    } catch (const StackmereError &e) {
        return e;
    } catch (const CancellationError &e) {
        return from(e);
    } catch (const URLError &e) {
        return from(e);
    } catch (const APIError &e) {
        return from(e);
    } catch (...) {
        // Must be called inside the handler, while there is a current exception to describe. The
        // user sees the general text, so this log line keeps the actual cause.
        qCDebug(lcRecords) << "Unexpected failure taken for a transport one:" << describeCurrentException();
        return transport(kCouldNotReach);
    }
}

// Returns the trimmed server text if it is fit to show, else nothing, in which case the caller's
// standard text applies. A text is refused as a whole, not shortened or cut up.
std::optional<QString> sanitizeServerMessage(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    // Trimming comes before the line-break test, so "Quota reached\n" is accepted while
    // "Quota\nreached" is refused.
    qsizetype begin = 0;
    qsizetype end = text->size();
    while (begin < end && isTrimmedSpace(text->at(begin)))
        ++begin;
    while (end > begin && isTrimmedSpace(text->at(end - 1)))
        --end;
    const QString trimmed = text->mid(begin, end - begin);
    // Counted in graphemes, so an emoji made of several code units counts once. Exactly 240 is
    // still accepted; 241 is not.
    if (trimmed.isEmpty() || graphemeCount(trimmed) > 240)
        return std::nullopt;
    for (QChar c : trimmed) {
        if (isLineBreak(c))
            return std::nullopt;
    }

    // Compared with the lower-cased message, so new entries must be in lower case. They match
    // anywhere, even inside a longer word.
    static const char *const kBlocked[] = {
        "http://", "https://", "bearer ", "stackmere-", "x-amz",      "arn:",        "traceback", "exception",
        "stack",   "errno",    "stderr",  "stdout",     "subprocess", "/tmp",        "/var/",     "/usr/",
        "/etc/",   "/root",    "/home/",  "\\users\\",  "soffice",    "libreoffice",
    };
    const QString lower = trimmed.toLower();
    // Naming the file storage itself is fine; "stack" alone hints at a trace.
    QString withoutFeatureName = lower;
    // Removes the name for the "stack" test alone: "Stackmere is busy" passes, while "stack
    // overflow" is refused. The entry "stackmere-" is still looked up in the full text, so a name
    // such as "stackmere-x" is refused.
    withoutFeatureName.remove(QStringLiteral("stackmere"));
    for (const char *blocked : kBlocked) {
        const QLatin1String needle(blocked);
        const QString &haystack = needle == QLatin1String("stack") ? withoutFeatureName : lower;
        if (haystack.contains(needle))
            return std::nullopt;
    }
    return trimmed;
}

// Reads a count leniently from a boolean, number or text. Null, arrays, objects and a missing key
// give nothing, which makes the quota description drop the sentence.
std::optional<qint64> int64Value(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? 1 : 0;
    case QJsonValue::Double: {
        // Qt holds whole JSON numbers as 64-bit integers. Taking them from the variant avoids a
        // detour through double, which would turn 9007199254740993 into 9007199254740992.
        const QVariant variant = value.toVariant();
        if (variant.typeId() == QMetaType::LongLong || variant.typeId() == QMetaType::Int)
            return variant.toLongLong();
        // Fractions are cut toward zero: 1536.9 gives 1536 and -1.5 gives -1. The range test that
        // follows is uneven on purpose of the type: -2^63 fits in 64 bits, but 2^63 does not, and
        // converting a double out of range would be undefined behaviour.
        const double d = std::trunc(value.toDouble());
        // Outside 64 bits (or not finite) there is no count to give.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<qint64>(d);
    }
    case QJsonValue::String: {
        const QString text = value.toString();
        if (text.isEmpty())
            return std::nullopt;
        return decimalInteger(text);
    }
    default:
        return std::nullopt;
    }
}
