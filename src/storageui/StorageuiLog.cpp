/*
 * Defines the log category lcStorageui, whose debug messages are off by default.
 */
#include "storageui/StorageuiLog.h"

Q_LOGGING_CATEGORY(lcStorageui, "kestrova.storageui", QtInfoMsg)
