/*
 * Rethrows the exception being handled inside a try block of its own, so that the catch clauses
 * can sort it by type.
 */
#include "base/CurrentException.h"

#include <exception>

QString describeCurrentException()
{
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return QStringLiteral("no exception");
    try {
        std::rethrow_exception(current);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("an exception of an unknown kind");
    }
}
