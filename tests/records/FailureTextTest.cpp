/*
 * Checks how a captured failure becomes text for the user and for the log. Each case wraps an
 * error in an exception_ptr and passes it to both functions. Cancellation, whatever its source,
 * gives no description, while the log then says "cancelled"; otherwise both texts agree.
 */
#include "records/FailureText.h"

#include "base/TaskHandle.h"
#include "base/URLError.h"
#include "records/APIError.h"
#include "records/StackmereError.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// make_exception_ptr copies by static type, so E must be the concrete error type, not a base
// class.
template<typename E>
std::exception_ptr thrown(E error)
{
    return std::make_exception_ptr(std::move(error));
}

// Not derived from std::exception, so it has no what() to read and must produce the general
// sentence.
struct NotAnException {};

}  // namespace

TEST(FailureText, EachKindOfFailureReadsAsItsOwnText)
{
    const QString general = QStringLiteral("The operation couldn\u2019t be completed.");
    const struct {
        const char *what;
        std::exception_ptr failure;
        std::optional<QString> text;
    } cases[] = {
        {"console error", thrown(APIError::badStatus(500, QStringLiteral("oops"))), QStringLiteral("Server 500: oops")},
        {"cancelled request", thrown(APIError::cancelled()), std::nullopt},
        {"storage error", thrown(StackmereError::rateLimited()), StackmereError::rateLimited().errorDescription()},
        {"cancelled storage operation", thrown(StackmereError::cancelled()), std::nullopt},
        {"transfer error", thrown(URLError(URLError::Code::timedOut, QStringLiteral("Timed out"))),
         QStringLiteral("Timed out")},
        {"cancelled transfer", thrown(URLError(URLError::Code::cancelled, QStringLiteral("cancelled"))), std::nullopt},
        {"cancelled task", thrown(CancellationError()), std::nullopt},
        {"other exception", thrown(std::runtime_error("disk full")), QStringLiteral("disk full")},
        {"not an exception", thrown(NotAnException()), general},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failureDescription(c.failure), c.text);
        EXPECT_EQ(failureLogText(c.failure), c.text.value_or(QStringLiteral("cancelled")));
    }
}
