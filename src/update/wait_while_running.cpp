/*
 * Supplies the header's wait loop with the Windows tick count and sleep.
 */
#include "update/wait_while_running.h"

#include <windows.h>

namespace kuvaro {

void WaitWhileRunning(std::uint32_t limitMs, const std::atomic<bool>* flag) {
    // A limit of 0 returns before any sleep.
    WaitWhileRunningWith(
        limitMs, flag, [] { return static_cast<std::uint32_t>(GetTickCount()); },
        [] { Sleep(1); });
}

}  // namespace kuvaro
