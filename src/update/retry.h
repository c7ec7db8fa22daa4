// The one way a request is repeated: a failed attempt shows the window, so
// that the player sees something is being waited for, then pauses; a closed
// window ends the repetition at once.
#pragma once

#include <atomic>
#include <cstdint>

#include <windows.h>

#include "http/request_context.h"
#include "update/message_box.h"
#include "update/proxy_refusal.h"
#include "update/retry_pause.h"
#include "update/wait_while_running.h"

namespace kuvaro {

// Calls `attempt` (returning a download result, 0 for success) until it
// succeeds or `running` is cleared. Returns whether the last attempt
// succeeded; false means the window was closed first. A proxy's lasting
// refusal is shown once per `context` (proxy_refusal.h), naming the proxy
// the attempt's requests left in it, and retried like any failure.
template <typename Attempt>
bool RetryWhileRunning(HWND window, const std::atomic<bool>* running, RequestContext* context, Attempt attempt) {
    for (;;) {
        const std::int32_t result = attempt();
        if (result == 0) return true;
        if (!running->load()) return false;
        ::ShowWindowAsync(window, SW_SHOW);
        if (context) ShowProxyRefusalOnce(window, result, *context, ShowShiftJisBox);
        WaitWhileRunning(RetryPauseMs(), running);
    }
}

}  // namespace kuvaro
