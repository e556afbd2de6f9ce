/*
 * Defines the base code's logging category, with debug messages off by default.
 */
#include "base/BaseLog.h"

Q_LOGGING_CATEGORY(lcBase, "kestrova.base", QtInfoMsg)
