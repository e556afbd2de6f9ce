#include "api/ApiLog.h"

#include <exception>

Q_LOGGING_CATEGORY(lcApi, "kestrova.api")

namespace api {

QString describeCurrentException()
{
    try {
        throw;
    } catch (const std::exception &e) {
        // The description is this function's answer: the caller logs it.
        return QString::fromUtf8(e.what());
    } catch (...) {
        // Nothing more is known of an exception of another type; the caller logs this.
        return QStringLiteral("an exception of an unknown type");
    }
}

}  // namespace api
