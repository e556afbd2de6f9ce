#pragma once

#include <exception>

// True for a failure that is a cancellation rather than a fault: a cancelled task, a
// cancelled request (APIError::cancelled) or a cancelled transfer. Views report
// nothing for these.
bool isCancellation(const std::exception_ptr &failure);
