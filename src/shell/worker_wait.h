// How the window thread waits for the worker while it destroys the window.
#pragma once

#include <winsock2.h>
#include <windows.h>

namespace kuvaro {

// Returns once `worker` has ended, without a time limit. Meanwhile it
// answers messages that other threads send to this thread's windows and
// dismisses every message box the worker has open: a box that the worker
// opens, owned by the dying window, needs this thread to answer while it
// opens, and would otherwise wait for the user after the window is gone.
// Posted messages stay queued; input is not processed.
void WaitForWorker(HANDLE worker);

}  // namespace kuvaro
