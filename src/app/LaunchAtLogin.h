#pragma once

#include "platform/LoginItem.h"

// Registers or unregisters the client as a login item, as asked, and answers
// whether it is registered afterwards; a failed switch therefore reads as the old
// state. Nothing is changed when the item already is as asked. A failure writes
// "LoginItem toggle failed: " and the reason to the log.
bool setLaunchAtLogin(bool enabled, const LoginItem &item = LoginItem::mainApp());
