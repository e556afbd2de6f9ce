/*
 * Defines the logging category for chat code; its debug messages are off by default.
 */
#include "chat/ChatLog.h"

Q_LOGGING_CATEGORY(lcChat, "kestrova.chat", QtInfoMsg)
