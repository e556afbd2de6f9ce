#pragma once

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcApi)

namespace api {

// What the exception being handled says, for a debug line; call only inside a catch block.
QString describeCurrentException();

}  // namespace api
