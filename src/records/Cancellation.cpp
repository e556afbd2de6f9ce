#include "records/Cancellation.h"

#include "base/TaskHandle.h"
#include "base/URLError.h"
#include "records/APIError.h"

bool isCancellation(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError &) {
        return true;
    } catch (const APIError &e) {
        return e.kind() == APIError::Kind::cancelled;
    } catch (const URLError &e) {
        return e.code() == URLError::Code::cancelled;
    } catch (...) {
        // Any other failure is simply not a cancellation; the caller handles it.
    }
    return false;
}
