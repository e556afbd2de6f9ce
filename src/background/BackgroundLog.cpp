/*
 * Messages below info level, such as qCDebug output, are off by default.
 */
#include "background/BackgroundLog.h"

Q_LOGGING_CATEGORY(lcBackground, "kestrova.background", QtInfoMsg)
