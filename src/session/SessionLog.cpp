/*
 * Defines the session code's shared log category.
 */
#include "session/SessionLog.h"

// From info up; qCDebug lines need a logging rule.
Q_LOGGING_CATEGORY(lcSession, "kestrova.session", QtInfoMsg)
