#pragma once

#include <QString>

// A short description of the exception being handled, for a debug line inside a
// catch block: its message when it is a std::exception, else that it is of an
// unknown kind. Called outside a catch block it says so.
QString describeCurrentException();
