#include "shell/worker_wait.h"

#include <cstring>

namespace kuvaro {
namespace {

// How often the worker's windows are looked at again: a box can open at any
// moment of the wait, so one look is not enough.
constexpr DWORD kBoxSweepMs = 20;
constexpr char kDialogClass[] = "#32770";

BOOL CALLBACK DismissBox(HWND window, LPARAM) {
    char className[sizeof(kDialogClass) + 1] = {};
    if (GetClassNameA(window, className, sizeof(className)) > 0 &&
        std::strcmp(className, kDialogClass) == 0)
        PostMessageA(window, WM_COMMAND, IDOK, 0);
    return TRUE;
}

}  // namespace

void WaitForWorker(HANDLE worker) {
    const DWORD workerId = GetThreadId(worker);
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &worker, FALSE, kBoxSweepMs, QS_SENDMESSAGE);
        if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) return;
        // Only sent messages are delivered here: the window is inside its
        // WM_DESTROY and must not see posted ones or input again.
        MSG message;
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        if (workerId != 0) EnumThreadWindows(workerId, DismissBox, 0);
    }
}

}  // namespace kuvaro
