#pragma once

// The notification centre's interface lives beside its desktop implementation.
#include "platform/UserNotificationCenter.h"
