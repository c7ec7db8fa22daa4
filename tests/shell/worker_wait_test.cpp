#include "shell/worker_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <process.h>

#include "platform/unique_handle.h"

namespace kuvaro {
namespace {

constexpr DWORD kBoundMs = 15000;  // far above any sound wait; a hang fails the test

enum class WorkerDoes {
    kBoxAfterClose,   // passed its `running` check just before the window closed
    kBoxBeforeClose,  // a box was already open when the window was destroyed
    kSendAfterClose,  // a synchronous request to the window during its destruction
    kNothing,         // ended long before the window closed
};

struct Scenario {
    WorkerDoes does;
    std::atomic<bool> running{true};
    std::atomic<bool> workerDone{false};
    std::atomic<int> boxResult{-1};
    HWND window = nullptr;
    UniqueThread worker;
};

LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* s = reinterpret_cast<Scenario*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message == WM_DESTROY && s != nullptr) {
        // What the updater window's object does at its destruction.
        s->running = false;
        WaitForWorker(s->worker.get());
        return 0;
    }
    if (message == WM_USER) return 42;
    return DefWindowProcA(window, message, wParam, lParam);
}

unsigned __stdcall Worker(void* arg) {
    auto* s = static_cast<Scenario*>(arg);
    const DWORD start = GetTickCount();
    if (s->does == WorkerDoes::kBoxBeforeClose) {
        s->boxResult = MessageBoxA(s->window, "open before the close", "worker wait test", MB_OK);
    } else if (s->does != WorkerDoes::kNothing) {
        while (s->running && GetTickCount() - start < kBoundMs) Sleep(1);
        if (s->does == WorkerDoes::kBoxAfterClose)
            s->boxResult = MessageBoxA(s->window, "opened during the close", "worker wait test", MB_OK);
        else
            s->boxResult = static_cast<int>(SendMessageA(s->window, WM_USER, 0, 0));
    }
    s->workerDone = true;
    return 0;
}

HWND FindBoxOf(DWORD threadId) {
    HWND found = nullptr;
    EnumThreadWindows(
        threadId,
        [](HWND w, LPARAM out) -> BOOL {
            char name[16] = {};
            GetClassNameA(w, name, sizeof(name));
            if (std::string(name) != "#32770") return TRUE;
            *reinterpret_cast<HWND*>(out) = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The window thread: makes the window, starts the worker, lets the
// scenario's moment come, then destroys the window (which waits).
unsigned __stdcall WindowThread(void* arg) {
    auto* s = static_cast<Scenario*>(arg);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = TestWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "KuvaroWorkerWaitTest";
    RegisterClassA(&wc);
    s->window = CreateWindowExA(0, wc.lpszClassName, "owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                nullptr, wc.hInstance, nullptr);
    if (s->window == nullptr) return 1;
    SetWindowLongPtrA(s->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
    unsigned id = 0;
    s->worker.reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, Worker, s, 0, &id)));
    if (!s->worker) return 1;

    // Serve the window until the scenario's moment.
    const DWORD start = GetTickCount();
    MSG m;
    for (;;) {
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
        if (s->does == WorkerDoes::kBoxBeforeClose && FindBoxOf(id) != nullptr) break;
        if (s->does == WorkerDoes::kNothing && s->workerDone) break;
        if (s->does == WorkerDoes::kBoxAfterClose || s->does == WorkerDoes::kSendAfterClose) break;
        if (GetTickCount() - start > kBoundMs) return 1;
        Sleep(5);
    }
    DestroyWindow(s->window);
    return 0;
}

TEST(WorkerWait, DestroyingTheWindowNeverHangsOnTheWorker) {
    const struct {
        const char* name;
        WorkerDoes does;
        int boxResult;
    } cases[] = {
        {"box opened while the window waits", WorkerDoes::kBoxAfterClose, IDOK},
        {"box open before the window closes", WorkerDoes::kBoxBeforeClose, IDOK},
        {"message sent while the window waits", WorkerDoes::kSendAfterClose, 42},
        {"worker ended long before", WorkerDoes::kNothing, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        s.does = c.does;
        UniqueThread windowThread(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, WindowThread, &s, 0, nullptr)));
        ASSERT_TRUE(windowThread);
        if (WaitForSingleObject(windowThread.get(), kBoundMs) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the window thread hangs in its wait for the worker";
            // Nothing can free the threads now; do not let the run wait on them.
            TerminateProcess(GetCurrentProcess(), 1);
        }
        DWORD code = 99;
        GetExitCodeThread(windowThread.get(), &code);
        EXPECT_EQ(code, 0u);
        EXPECT_TRUE(s.workerDone);
        EXPECT_EQ(s.boxResult, c.boxResult);
        EXPECT_EQ(WaitForSingleObject(s.worker.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    }
}

}  // namespace
}  // namespace kuvaro
