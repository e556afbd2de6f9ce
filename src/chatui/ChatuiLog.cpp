/*
 * Defines a logging category whose debug messages are off by default.
 */
#include "chatui/ChatuiLog.h"

Q_LOGGING_CATEGORY(lcChatui, "kestrova.chatui", QtInfoMsg)
