/*
 * Checks how failures of many sorts turn into one StackmereError and which text a user then gets
 * to read. Tables feed status and body pairs, exception pointers and plain exceptions into the
 * constructor and the from overloads, and compare each result by operator== with an expected
 * error, mostly one built by a named factory. Further tables pin the texts themselves, the filter
 * sanitizeServerMessage that decides which server messages may be shown, and int64Value, which
 * reads whole numbers from JSON. The show helpers turn optionals and errors into strings, so a
 * failed row prints something readable.
 */
#include "base/TaskHandle.h"
#include "base/URLError.h"
#include "records/APIError.h"
#include "records/StackmereError.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using SE = StackmereError;

// Puts present text in quotes and leaves the marker for an absent value without them. An empty
// text and no text therefore give different strings, which matters because the tables compare
// these strings and not just print them.
std::string show(const std::optional<QString> &text)
{
    return text ? "\"" + text->toStdString() + "\"" : std::string("<none>");
}

// Serves failure output only. It prints the message the error carries, not the text a user would
// see, so a row that differs only in an absent or empty message can be told apart in the log.
std::string show(const StackmereError &e)
{
    std::string out = "kind " + std::to_string(int(e.kind())) + " message " + show(e.message());
    const auto number = [](std::optional<qint64> n) { return n ? std::to_string(*n) : std::string("<none>"); };
    // The byte counts are added for the quota kind alone, since that is the one factory used here
    // that takes them.
    if (e.kind() == SE::Kind::quotaExceeded)
        out += " used " + number(e.used()) + " limit " + number(e.limit()) + " file " + number(e.fileBytes());
    return out;
}

// Byte counts are written in the user's locale; tests pin one.
struct CLocale {
    // A default-constructed QLocale is a copy of the current default, and members are initialised
    // before the constructor body runs. The old locale is therefore held here before setDefault
    // replaces it.
    QLocale saved;
    CLocale() { QLocale::setDefault(QLocale::c()); }
    // Runs on every way out of the test, so a pinned locale does not leak into tests that run
    // later in the same process.
    ~CLocale() { QLocale::setDefault(saved); }
};

// These texts are compared whole, so a change of wording or punctuation in the product has to be
// repeated here. They also serve as carried messages when expected errors are built.
const QString kOffline = QStringLiteral("You're offline. Check your connection and try again.");
const QString kCouldNotReach = QStringLiteral("Couldn't reach the file service. Check your connection and try again.");
const QString kTooSlow = QStringLiteral("The file service took too long to respond. Try again.");

}  // namespace

// Covers the default text of each kind, then what a carried message does to it. The quota kind has
// its own test because its text is put together from numbers.
TEST(StackmereError, UserTexts)
{
    struct Case {
        StackmereError error;
        std::optional<QString> text;
    };
    // An empty message is not handled alike by all kinds: gone(QString()) shows the empty text,
    // while transport(QString()) falls back to kCouldNotReach. The detail given to decoding stays
    // hidden, as the rows with and without it expect the same sentence.
    const Case cases[] = {
        {SE::forbidden(), QStringLiteral("You no longer have access to this file or Tovrin. Refresh your files.")},
        {SE::notFound(), QStringLiteral("That file isn't available any more. Refresh your files.")},
        {SE::conflict(), QStringLiteral("This file changed. Refresh and try again.")},
        {SE::gone(), QStringLiteral("This link has expired. Create a new one if you still need it.")},
        {SE::tooLarge(), QStringLiteral("This file is too large for that action. Download the original instead.")},
        {SE::unavailable(), QStringLiteral("File storage is temporarily unavailable. Try again in a moment.")},
        {SE::invalid(), QStringLiteral("That file request couldn't be completed. Refresh and try again.")},
        {SE::uploadRejected(),
         QStringLiteral("The upload didn't verify and no file was published. Try uploading it again.")},
        {SE::decoding(QStringLiteral("files[3].size: expected a number")),
         QStringLiteral("The file service sent an unexpected response. Try again.")},
        {SE::decoding(QString()), QStringLiteral("The file service sent an unexpected response. Try again.")},
        {SE::transport(QString()), kCouldNotReach},
        {SE::transport(QStringLiteral("The line dropped.")), QStringLiteral("The line dropped.")},
        {SE::unauthorized(), QStringLiteral("Your session expired. Sign in again to open your files.")},
        {SE::rateLimited(), QStringLiteral("Too many requests. Wait a moment and try again.")},
        {SE::roleRequired(), QStringLiteral("Select a Tovrin first \u2014 files are stored per Tovrin.")},
        {SE::uploadCancelled(), QStringLiteral("Upload cancelled.")},
        {SE::uploadInterrupted(),
         QStringLiteral("The upload was interrupted before it finished. Pick the file again to retry.")},
        {SE::cancelled(), std::nullopt},
        // A carried message stands in for the case's text, even an empty one.
        {SE::forbidden(QStringLiteral("Ask Ada for access.")), QStringLiteral("Ask Ada for access.")},
        {SE::unavailable(kTooSlow), kTooSlow},
        {SE::uploadRejected(QStringLiteral("Checksum mismatch.")), QStringLiteral("Checksum mismatch.")},
        {SE::gone(QString()), QString()},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(show(c.error.errorDescription()), show(c.text)) << show(c.error);
        // A plain cancellation has no text for the user, but what() has to return some string, so
        // the word cancelled is expected for the row without text.
        EXPECT_EQ(std::string(c.error.what()), c.text.value_or(QStringLiteral("cancelled")).toStdString());
    }
}

// The first sentence is the carried message or the default one. The usage sentence needs both
// counts and a limit above zero, so 0 of 0, an unknown used count and a limit of -1 all leave it
// out. The file sentence needs a size, and a size of 0 leaves it out too, which is why the row
// with 10, -1 and 0 shows only its message.
TEST(StackmereError, QuotaTextComposesUpToThreeSentences)
{
    // This has to be a named object: it keeps the C locale in place while the rows are built and
    // their texts read. An unnamed temporary would put the old locale back at the end of this very
    // line.
    CLocale pinned;
    struct Case {
        StackmereError error;
        const char *text;
    };
    // Units grow in steps of 1000 with at most one decimal, and a trailing .0 is dropped. Rounding
    // may push a value into the next unit: 999'949 is 999.949 kB and shows as 999.9 kB, while
    // 999'950 would round to 1000.0 kB and so shows as 1 MB. The lowest qint64 has no positive
    // counterpart in that type, so the formatter cannot simply negate a negative count.
    const Case cases[] = {
        {SE::quotaExceeded(std::nullopt, std::nullopt, std::nullopt), "Your workspace storage is full."},
        {SE::quotaExceeded(0, 0, std::nullopt), "Your workspace storage is full."},
        {SE::quotaExceeded(0, 0, std::nullopt, QStringLiteral("Plan limit reached.")), "Plan limit reached."},
        {SE::quotaExceeded(0, 5'000'000'000, std::nullopt), "Your workspace storage is full. Using 0 bytes of 5 GB."},
        {SE::quotaExceeded(1'500'000'000, 2'000'000'000, 250'000'000),
         "Your workspace storage is full. Using 1.5 GB of 2 GB. This file needs 250 MB."},
        {SE::quotaExceeded(std::nullopt, 2'000'000'000, 1'000),
         "Your workspace storage is full. This file needs 1 kB."},
        {SE::quotaExceeded(10, -1, 0, QStringLiteral("Full.")), "Full."},
        {SE::quotaExceeded(1, 999'949, 999'950),
         "Your workspace storage is full. Using 1 byte of 999.9 kB. This file needs 1 MB."},
        {SE::quotaExceeded(999, 1'234'567, 12'345),
         "Your workspace storage is full. Using 999 bytes of 1.2 MB. This file needs 12.3 kB."},
        {SE::quotaExceeded(std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), std::nullopt),
         "Your workspace storage is full. Using -9.2 EB of 9.2 EB."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(show(c.error.errorDescription()), show(QString::fromUtf8(c.text)));
}

// The status picks the kind, and for 400 and 413 a flag in the body can change it. The error text
// in the body becomes the message only after trimming and filtering, and a body that is not a JSON
// object simply gives no message.
TEST(StackmereError, FromHttpAnswer)
{
    struct Case {
        int status;
        const char *body;
        StackmereError expected;
    };
    // Flags count only as a JSON true: the text "true" and the number 1 do not select
    // roleRequired, and "yes" leaves a 413 as tooLarge. The rows for 401, 429 and the role case
    // expect the server's text to be dropped. Statuses 500 to 599 mean unavailable, with 499 and
    // 600 as the neighbours that do not. Byte counts follow the rules of int64Value, so "+1000"
    // gives 1000, 12.9 gives 12 and "1e3" gives nothing.
    const Case cases[] = {
        {403, "", SE::forbidden()},
        {403, R"({"error": "Ask Ada for access."})", SE::forbidden(QStringLiteral("Ask Ada for access."))},
        {404, R"(["error", "gone"])", SE::notFound()},
        {404, "<html>Not Found</html>", SE::notFound()},
        {409, R"({"error": 409})", SE::conflict()},
        {409, R"({"error": "Changed by someone else."})", SE::conflict(QStringLiteral("Changed by someone else."))},
        {410, R"({"error": "  Link expired.\n"})", SE::gone(QStringLiteral("Link expired."))},
        {410, R"({"error": "   "})", SE::gone()},
        {400, R"({"role_required": true, "error": "Pick one"})", SE::roleRequired()},
        {400, R"({"role_required": false, "error": "Bad name."})", SE::invalid(QStringLiteral("Bad name."))},
        {400, R"({"role_required": "true"})", SE::invalid()},
        {400, R"({"role_required": 1})", SE::invalid()},
        {401, R"({"error": "Token expired"})", SE::unauthorized()},
        {429, R"({"error": "Slow down"})", SE::rateLimited()},
        {413, R"({"quota_exceeded": true, "used_bytes": 0, "limit_bytes": 0})", SE::quotaExceeded(0, 0, std::nullopt)},
        {413,
         R"({"quota_exceeded": true, "used_bytes": "900", "limit_bytes": "+1000", "file_bytes": "-5", "error": "Full."})",
         SE::quotaExceeded(900, 1000, -5, QStringLiteral("Full."))},
        {413, R"({"quota_exceeded": true, "used_bytes": "1e3", "limit_bytes": "10.0", "file_bytes": " 5"})",
         SE::quotaExceeded(std::nullopt, std::nullopt, std::nullopt)},
        {413, R"({"quota_exceeded": true, "used_bytes": 12.9, "limit_bytes": true, "file_bytes": [1]})",
         SE::quotaExceeded(12, 1, std::nullopt)},
        {413, R"({"used_bytes": 5, "error": "Too big to preview."})",
         SE::tooLarge(QStringLiteral("Too big to preview."))},
        {413, R"({"quota_exceeded": "yes"})", SE::tooLarge()},
        {500, "", SE::unavailable()},
        {503, R"({"error": "Maintenance until noon."})", SE::unavailable(QStringLiteral("Maintenance until noon."))},
        {599, "", SE::unavailable()},
        {499, "", SE::invalid()},
        {600, "", SE::invalid()},
        {418, R"({"error": "Teapot."})", SE::invalid(QStringLiteral("Teapot."))},
        {302, "", SE::invalid()},
        {0, "", SE::transport(QString())},
        {0, R"({"error": "Proxy refused the upload."})", SE::transport(QStringLiteral("Proxy refused the upload."))},
        {503, R"({"error": "Traceback (most recent call last): ..."})", SE::unavailable()},
    };
    for (const auto &c : cases) {
        const StackmereError e(c.status, QByteArray(c.body));
        // Equality includes the message, so a row that expects none also fails when the
        // constructor keeps one it should have dropped.
        EXPECT_EQ(e, c.expected) << c.status << " " << c.body << "\n got " << show(e) << "\n want " << show(c.expected);
    }
    // Follows an unanswered request through to its text: status 0 without a body becomes transport
    // with an empty message, and that empty message has to read as the general sentence.
    EXPECT_EQ(*StackmereError(0, QByteArray()).errorDescription(), kCouldNotReach);
    EXPECT_EQ(*StackmereError(400, R"({"role_required": true, "error": "x"})").errorDescription(),
              StackmereError::roleRequired().errorDescription());
}

// The other tables lean on this operator. If it skipped the kind or one payload field, their rows
// would pass with a wrong value in that field.
TEST(StackmereError, EqualityComparesCaseAndEveryPayloadField)
{
    EXPECT_EQ(SE::forbidden(), SE::forbidden());
    // An absent message and an empty one are different payloads, even though neither has any
    // characters to show.
    EXPECT_NE(SE::forbidden(), SE::forbidden(QString()));
    EXPECT_NE(SE::forbidden(QStringLiteral("a")), SE::notFound(QStringLiteral("a")));
    EXPECT_NE(SE::transport(QString()), SE::decoding(QString()));
    EXPECT_EQ(SE::quotaExceeded(1, 2, 3), SE::quotaExceeded(1, 2, 3));
    EXPECT_NE(SE::quotaExceeded(1, 2, 3), SE::quotaExceeded(1, 2, std::nullopt));
    EXPECT_NE(SE::quotaExceeded(1, 2, 3), SE::quotaExceeded(1, 2, 3, QStringLiteral("m")));
    EXPECT_EQ(SE::cancelled(), SE::cancelled());
    // Both report a cancellation, but uploadCancelled has a text for the user and cancelled has
    // none, so they must not be merged.
    EXPECT_NE(SE::uploadCancelled(), SE::cancelled());
}

TEST(StackmereError, FromAnyFailure)
{
    // make_exception_ptr stores its argument by static type. Taking it as auto keeps the concrete
    // type of each row, down to the plain int 42, so that it can be caught as that type again.
    const auto ptr = [](auto e) { return std::make_exception_ptr(e); };
    struct Case {
        const char *what;
        std::exception_ptr failure;
        StackmereError expected;
    };
    // A timeout becomes unavailable and not transport, and three connection codes share the
    // offline text while other network failures get the general one. An APIError with a status is
    // treated like a direct answer with that status and body, and a missing token counts as a 401.
    // An empty exception_ptr must be recognised before any rethrow, because std::rethrow_exception
    // requires a non-null pointer.
    const Case cases[] = {
        {"storage error", ptr(SE::gone(QStringLiteral("x"))), SE::gone(QStringLiteral("x"))},
        {"task cancellation", ptr(CancellationError()), SE::cancelled()},
        {"url cancelled", ptr(URLError(URLError::Code::cancelled)), SE::cancelled()},
        {"url timed out", ptr(URLError(URLError::Code::timedOut)), SE::unavailable(kTooSlow)},
        {"offline", ptr(URLError(URLError::Code::notConnectedToInternet)), SE::transport(kOffline)},
        {"connection lost", ptr(URLError(URLError::Code::networkConnectionLost)), SE::transport(kOffline)},
        {"cellular data off", ptr(URLError(URLError::Code::dataNotAllowed)), SE::transport(kOffline)},
        {"host not found", ptr(URLError(URLError::Code::cannotFindHost)), SE::transport(kCouldNotReach)},
        {"tls failure", ptr(URLError(URLError::Code::secureConnectionFailed)), SE::transport(kCouldNotReach)},
        {"api 401", ptr(APIError::badStatus(401, QStringLiteral("{}"))), SE::unauthorized()},
        {"api 404 with message", ptr(APIError::badStatus(404, QStringLiteral(R"({"error":"Moved away."})"))),
         SE::notFound(QStringLiteral("Moved away."))},
        {"api 413 quota",
         ptr(APIError::badStatus(413,
                                 QStringLiteral(
                                     R"({"quota_exceeded":true,"used_bytes":"5","limit_bytes":9,"file_bytes":7})"))),
         SE(413, R"({"quota_exceeded":true,"used_bytes":"5","limit_bytes":9,"file_bytes":7})")},
        {"api decoding", ptr(APIError::decoding(QStringLiteral("bad"))), SE::decoding(QStringLiteral("bad"))},
        {"api transport", ptr(APIError::transport(QStringLiteral("lost"))), SE::transport(QStringLiteral("lost"))},
        {"api no token", ptr(APIError::noToken()), SE::unauthorized()},
        {"api cancelled", ptr(APIError::cancelled()), SE::cancelled()},
        {"anything else", ptr(std::runtime_error("boom")), SE::transport(kCouldNotReach)},
        {"not even an exception", ptr(42), SE::transport(kCouldNotReach)},
        {"no failure at all", std::exception_ptr(), SE::transport(kCouldNotReach)},
    };
    for (const auto &c : cases) {
        const StackmereError e = StackmereError::from(c.failure);
        EXPECT_EQ(e, c.expected) << c.what << "\n got " << show(e);
    }
    // An error that already has the right type passes through with its kind and counts. The other
    // side reads the text "5" as the number 5, so both hold used 5, limit 9 and file 7.
    EXPECT_EQ(StackmereError::from(SE::quotaExceeded(5, 9, 7)),
              SE(413, R"({"quota_exceeded":true,"used_bytes":"5","limit_bytes":9,"file_bytes":7})"));
    EXPECT_FALSE(StackmereError::from(APIError::cancelled()).errorDescription().has_value());
    EXPECT_EQ(StackmereError::from(URLError(URLError::Code::timedOut)).errorDescription(), kTooSlow);

    // Seen only as a std::exception, each failure still maps by its real type.
    const std::runtime_error other("x");
    const URLError offline(URLError::Code::dataNotAllowed);
    const StackmereError stored = SE::conflict(QStringLiteral("c"));
    const APIError noToken = APIError::noToken();
    const CancellationError cancel;
    // Pointers are used because an array of std::exception values would slice each object down to
    // its base. The loop pairs seen with mapped by index, so both arrays must keep the same order
    // and length.
    const std::exception *seen[] = {&other, &offline, &stored, &noToken, &cancel};
    const StackmereError mapped[] = {SE::transport(kCouldNotReach), SE::transport(kOffline), stored, SE::unauthorized(),
                                     SE::cancelled()};
    for (size_t i = 0; i < std::size(seen); ++i)
        EXPECT_EQ(StackmereError::from(*seen[i]), mapped[i]) << i;
}

// Through the base class, what() must still give the user's text and from must still find the
// original kind. A handler that catches only std::exception can then treat the error like any
// other.
TEST(StackmereError, ThrowsAndCatchesAsStdException)
{
    try {
        throw SE::notFound();
    } catch (const std::exception &e) {
        EXPECT_EQ(std::string(e.what()), "That file isn't available any more. Refresh your files.");
        EXPECT_EQ(StackmereError::from(e), SE::notFound());
    }
}

TEST(SanitizeServerMessage, ShowsOnlyShortPlainSingleLines)
{
    // Each of these takes five UTF-16 code units: two, one and two. The row with 240 of them is
    // 1200 units long and must still pass, so the limit counts characters as a reader sees them
    // and not QString::size().
    const QString emoji = QStringLiteral("\U0001F469\u200D\U0001F4BB");  // one character, several code units
    struct Case {
        const char *what;
        std::optional<QString> in;
        std::optional<QString> out;
    };
    // Blanks and line breaks are trimmed before the other checks, so a break at the end is
    // harmless while one inside rejects the message. Words are matched without regard to case, yet
    // accepted text keeps its own. "stack" is refused, but the service's name contains it, so the
    // name has to be discounted first: "Stackmere is busy." passes and "stackmere stack" does not.
    // "/variable" passes because the path rule wants a slash after var, and "Bearers" because that
    // rule wants a blank.
    const Case cases[] = {
        {"none", std::nullopt, std::nullopt},
        {"empty", QString(), std::nullopt},
        {"blanks only", QStringLiteral(" \t\u00A0\u3000\n "), std::nullopt},
        {"plain", QStringLiteral("File is locked."), QStringLiteral("File is locked.")},
        {"trimmed both ends", QStringLiteral("\u2029 \u00A0File is locked.\r\n\u0085"),
         QStringLiteral("File is locked.")},
        {"exactly 240", QString(240, QLatin1Char('a')), QString(240, QLatin1Char('a'))},
        {"241", QString(241, QLatin1Char('a')), std::nullopt},
        {"240 characters of several code units", emoji.repeated(240), emoji.repeated(240)},
        {"241 such characters", emoji.repeated(241), std::nullopt},
        {"line feed inside", QStringLiteral("one\ntwo"), std::nullopt},
        {"CR LF inside", QStringLiteral("one\r\ntwo"), std::nullopt},
        {"line separator inside", QStringLiteral("one\u2028two"), std::nullopt},
        {"next line inside", QStringLiteral("one\u0085two"), std::nullopt},
        {"form feed inside", QStringLiteral("one\u000Ctwo"), std::nullopt},
        {"tab inside is fine", QStringLiteral("one\ttwo"), QStringLiteral("one\ttwo")},
        {"web address", QStringLiteral("See HTTPS://example.com"), std::nullopt},
        {"plain http", QStringLiteral("see http://x"), std::nullopt},
        {"traceback mixed case", QStringLiteral("TraceBack follows"), std::nullopt},
        {"credential", QStringLiteral("Bearer abc"), std::nullopt},
        {"bearer without blank", QStringLiteral("Bearers of news"), QStringLiteral("Bearers of news")},
        {"names the storage", QStringLiteral("Stackmere is busy."), QStringLiteral("Stackmere is busy.")},
        {"storage name twice", QStringLiteral("STACKMERE and stackmere"), QStringLiteral("STACKMERE and stackmere")},
        {"internal storage name", QStringLiteral("stackmere-prod-7 refused"), std::nullopt},
        {"stack alone", QStringLiteral("Stack overflow"), std::nullopt},
        {"stack beside storage name", QStringLiteral("stackmere stack"), std::nullopt},
        {"amazon header", QStringLiteral("Missing X-Amz-Date"), std::nullopt},
        {"resource name", QStringLiteral("arn:aws:s3:::b"), std::nullopt},
        {"exception", QStringLiteral("ValueError exception"), std::nullopt},
        {"errno", QStringLiteral("Errno 13"), std::nullopt},
        {"stderr", QStringLiteral("see stderr"), std::nullopt},
        {"stdout", QStringLiteral("see STDOUT"), std::nullopt},
        {"subprocess", QStringLiteral("subprocess died"), std::nullopt},
        {"tmp path", QStringLiteral("wrote /tmp/x"), std::nullopt},
        {"var path", QStringLiteral("in /VAR/lib"), std::nullopt},
        {"usr path", QStringLiteral("/usr/bin/x"), std::nullopt},
        {"etc path", QStringLiteral("/etc/passwd"), std::nullopt},
        {"root path", QStringLiteral("/root"), std::nullopt},
        {"home path", QStringLiteral("/home/ada"), std::nullopt},
        {"windows users path", QStringLiteral("C:\\Users\\ada"), std::nullopt},
        {"office converter", QStringLiteral("soffice failed"), std::nullopt},
        {"libreoffice", QStringLiteral("LibreOffice failed"), std::nullopt},
        {"var without slash after", QStringLiteral("a /variable"), QStringLiteral("a /variable")},
        {"letter case kept", QStringLiteral("  Quota Reached  "), QStringLiteral("Quota Reached")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(show(sanitizeServerMessage(c.in)), show(c.out)) << c.what;
}

TEST(Int64Value, ReadsNumbersBooleansAndStrictDecimalText)
{
    struct Case {
        QJsonValue value;
        std::optional<qint64> out;
    };
    // Fractions are cut towards zero, so 12.9 gives 12 and -12.9 gives -12. Text must be one
    // optional sign followed by ASCII digits alone; leading zeros are fine, but blanks, exponents,
    // decimal points and digits of other scripts are refused. Values one past either end of the
    // qint64 range give nothing instead of wrapping or being clamped.
    const Case cases[] = {
        {QJsonValue(QJsonValue::Undefined), std::nullopt},
        {QJsonValue(QJsonValue::Null), std::nullopt},
        {QJsonValue(0), 0},
        {QJsonValue(qint64(9223372036854775807LL)), 9223372036854775807LL},
        {QJsonValue(12.9), 12},
        {QJsonValue(-12.9), -12},
        {QJsonValue(1e30), std::nullopt},
        {QJsonValue(true), 1},
        {QJsonValue(false), 0},
        {QJsonValue(QStringLiteral("")), std::nullopt},
        {QJsonValue(QStringLiteral("42")), 42},
        {QJsonValue(QStringLiteral("+42")), 42},
        {QJsonValue(QStringLiteral("-42")), -42},
        {QJsonValue(QStringLiteral("007")), 7},
        {QJsonValue(QStringLiteral("-9223372036854775808")), std::numeric_limits<qint64>::min()},
        {QJsonValue(QStringLiteral("9223372036854775807")), std::numeric_limits<qint64>::max()},
        {QJsonValue(QStringLiteral("9223372036854775808")), std::nullopt},
        {QJsonValue(QStringLiteral("-9223372036854775809")), std::nullopt},
        {QJsonValue(QStringLiteral("99999999999999999999999")), std::nullopt},
        {QJsonValue(QStringLiteral("+")), std::nullopt},
        {QJsonValue(QStringLiteral("-")), std::nullopt},
        {QJsonValue(QStringLiteral(" 5")), std::nullopt},
        {QJsonValue(QStringLiteral("5 ")), std::nullopt},
        {QJsonValue(QStringLiteral("1e3")), std::nullopt},
        {QJsonValue(QStringLiteral("1.0")), std::nullopt},
        {QJsonValue(QStringLiteral("0x10")), std::nullopt},
        {QJsonValue(QStringLiteral("\u0665")), std::nullopt},  // an Arabic-Indic digit
        {QJsonValue(QJsonArray{1}), std::nullopt},
        {QJsonValue(QJsonObject{}), std::nullopt},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto got = int64Value(cases[i].value);
        // Rows have no name, so the index identifies them. The printed value is empty for arrays,
        // objects and null, which have no text form as a QVariant.
        EXPECT_EQ(got, cases[i].out) << "case " << i << " " << cases[i].value.toVariant().toString().toStdString();
    }
}
