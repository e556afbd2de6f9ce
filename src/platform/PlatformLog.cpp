/*
 * Sets up the platform code's log category, quiet below info level by default.
 */
#include "platform/PlatformLog.h"

Q_LOGGING_CATEGORY(lcPlatform, "kestrova.platform", QtInfoMsg)
