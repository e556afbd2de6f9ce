/*
 * Defines the activity code's logging category, which drops debug messages by default.
 */
#include "activity/ActivityLog.h"

Q_LOGGING_CATEGORY(lcActivity, "kestrova.activity", QtInfoMsg)
