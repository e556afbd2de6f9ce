/*
 * Defines the storage logging categories, which by default leave debug messages out.
 */
#include "storage/StorageLog.h"

Q_LOGGING_CATEGORY(lcStorage, "kestrova.storage", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUploadRecords, "kestrova.storage.records", QtInfoMsg)
