/*
 * Turns a captured exception into text by rethrowing it and letting the catch clauses sort it by
 * type.
 */
#include "records/FailureText.h"

#include "base/TaskHandle.h"
#include "base/URLError.h"
#include "records/APIError.h"
#include "records/StackmereError.h"

std::optional<QString> failureDescription(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const APIError &e) {
        return e.errorDescription();
    } catch (const StackmereError &e) {
        return e.errorDescription();
    } catch (const URLError &e) {
        // A cancelled transfer arrives as a URLError, so it is told apart by code.
        if (e.code() == URLError::Code::cancelled)
            return std::nullopt;
        return e.localizedDescription();
    } catch (const CancellationError &) {
        return std::nullopt;
    } catch (const std::exception &e) {
        // Must follow the specific types: handlers are tried in order, and this one would take any
        // that derive from std::exception.
        return QString::fromUtf8(e.what());
    } catch (...) {
        // Not an exception type of ours or the standard library's: the general text.
    }
    return QStringLiteral("The operation couldn\u2019t be completed.");
}

QString failureLogText(const std::exception_ptr &failure)
{
    return failureDescription(failure).value_or(QStringLiteral("cancelled"));
}
