#include "update/wait_while_running.h"

#include <windows.h>

namespace kuvaro {

const WaitClock& SystemWaitClock() {
    static const WaitClock clock = {[] { return static_cast<std::uint32_t>(::GetTickCount()); }, [] { ::Sleep(1); }};
    return clock;
}

void WaitWhileRunning(std::uint32_t limitMs, const std::atomic<bool>* flag) {
    WaitWhileRunningOn(SystemWaitClock(), limitMs, flag);
}

}  // namespace kuvaro
