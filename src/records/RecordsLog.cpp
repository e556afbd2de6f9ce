/*
 * Defines the records logging category; debug messages stay off unless logging rules enable them.
 */
#include "records/RecordsLog.h"

Q_LOGGING_CATEGORY(lcRecords, "kestrova.records", QtInfoMsg)
