/*
 * Defines the files logging category, with debug messages off by default.
 */
#include "files/FilesLog.h"

Q_LOGGING_CATEGORY(lcFiles, "kestrova.files", QtInfoMsg)
