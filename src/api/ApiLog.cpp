/*
 * Defines the lcApi logging category, whose QtInfoMsg default leaves debug lines off until logging
 * rules enable them.
 */
#include "api/ApiLog.h"

Q_LOGGING_CATEGORY(lcApi, "kestrova.api", QtInfoMsg)
