#include "base/Notices.h"

Notices &Notices::shared()
{
    static Notices *instance = new Notices();  // kept for the life of the process
    return *instance;
}
