/*
 * Defines the main window's logging category; debug messages stay off by default.
 */
#include "mainwindow/MainwindowLog.h"

Q_LOGGING_CATEGORY(lcMainwindow, "kestrova.mainwindow", QtInfoMsg)
