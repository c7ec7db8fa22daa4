// The updater window inside the test process: its class, its object and
// paths, and its destruction. The service host of this program is a
// loopback port where nothing listens unless a test serves it; without a
// server the worker only ever retries.
#include "shell/startup.h"
#include "shell/updater_window.h"

#include <commctrl.h>
#include <process.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_handle.h"
#include "support/scripted_server.h"

namespace kuvaro {
namespace {

constexpr std::uint16_t kServicePort = KUVARO_WINDOW_TEST_PORT;
constexpr DWORD kBoundMs = 15000;  // far above any sound close; a hang fails the test

TEST(UpdaterWindowClass, IsRegisteredWithItsAttributesAndTheBarClassIsThere) {
    WindowClassRegistration registration;
    EXPECT_EQ(registration.className, kUpdaterWindowClass);
    WNDCLASSA wc = {};
    ASSERT_TRUE(GetClassInfoA(GetModuleHandleA(nullptr), kUpdaterWindowClass, &wc));
    EXPECT_EQ(wc.style, static_cast<UINT>(CS_DBLCLKS));
    EXPECT_EQ(wc.lpfnWndProc, &UpdaterWindowProc);
    EXPECT_EQ(wc.cbClsExtra, 0);
    EXPECT_EQ(wc.cbWndExtra, 0);
    EXPECT_EQ(wc.hIcon, nullptr);
    EXPECT_EQ(wc.hCursor, LoadCursor(nullptr, IDC_ARROW));
    EXPECT_EQ(wc.hbrBackground, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(5)));
    EXPECT_EQ(wc.lpszMenuName, nullptr);
    EXPECT_TRUE(GetClassInfoA(nullptr, "msctls_progress32", &wc));
}

TEST(UpdaterWindow, ObjectHoldsTheApplicationPathsAndGoesWithTheWindow) {
    WindowClassRegistration registration;
    HWND window = CreateWindowExA(kUpdaterWindowExStyle, kUpdaterWindowClass, kWindowTitle, kUpdaterWindowStyle,
                                  0, 0, 0, 0, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    auto* object = static_cast<UpdaterWindow*>(GetPropA(window, kWindowObjectProperty));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->windowHandle, window);
    EXPECT_TRUE(object->running);
    EXPECT_TRUE(object->workerThread.Running());

    wchar_t local[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, local, CSIDL_LOCAL_APPDATA, FALSE));
    const std::wstring app = std::wstring(local) + L"\\Q-ORB\\kuvaro\\app";
    EXPECT_EQ(std::wstring(object->appFolder), app);
    EXPECT_EQ(std::wstring(object->clientPath), app + L"\\kuvaro.exe");
    EXPECT_EQ(std::wstring(object->graphicsLibraryPath), app + L"\\gdiplus.dll");
    const DWORD attributes = GetFileAttributesW(app.c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));

    // The worker is between attempts at an unreachable server; destroying
    // the window ends its pause, waits for its last attempt and frees the
    // object. WM_DESTROY leaves the quit message behind.
    const DWORD start = GetTickCount();
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_FALSE(IsWindow(window));
    MSG message;
    ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, 0u);
}

// The worker's box for a server message, made to open at the worst moment:
// the worker has passed its last look at `running`, and the window is closed
// before the box is created. The box is then owned by a window whose thread
// is inside the destructor's wait for the worker.
struct BoxRace {
    test::ScriptedServer* server = nullptr;
    UpdaterWindow* object = nullptr;
    UniqueEvent boxOpening{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> hooked{false};
    std::atomic<bool> windowWasClosing{false};
    std::atomic<bool> windowGone{false};
};

// Hook procedures carry no argument of their own.
BoxRace* g_race = nullptr;

struct HookTraits {
    using Handle = HHOOK;
    static Handle None() noexcept { return nullptr; }
    static void Close(Handle hook) noexcept { UnhookWindowsHookEx(hook); }
};
using UniqueHook = UniqueResource<HookTraits>;

// Runs on the worker as it creates its first window, the box: lets the
// window thread close the window and holds the creation until the
// destructor has begun.
LRESULT CALLBACK HoldTheBoxUntilTheWindowCloses(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND && g_race != nullptr && !g_race->hooked.exchange(true)) {
        SetEvent(g_race->boxOpening.get());
        const DWORD start = GetTickCount();
        while (g_race->object->running && GetTickCount() - start < kBoundMs) Sleep(1);
        g_race->windowWasClosing = !g_race->object->running;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The window thread: the real window, its real object and worker. The
// worker's request waits in the server's queue until the hook is in place.
unsigned __stdcall BoxRaceWindowThread(void* arg) {
    auto* race = static_cast<BoxRace*>(arg);
    HWND window = CreateWindowExA(kUpdaterWindowExStyle, kUpdaterWindowClass, kWindowTitle, kUpdaterWindowStyle,
                                  0, 0, 0, 0, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (window == nullptr) return 1;
    race->object = static_cast<UpdaterWindow*>(GetPropA(window, kWindowObjectProperty));
    if (race->object == nullptr || !race->object->workerThread.Running()) return 1;
    UniqueHook hook(SetWindowsHookExA(WH_CBT, HoldTheBoxUntilTheWindowCloses, nullptr,
                                      GetThreadId(race->object->workerThread.get())));
    if (!hook) return 1;
    race->server->Play({test::Script().Send(
        "HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\nMaintenance.")});

    // Serve the window as the message loop would until the box is on its way.
    HANDLE opening = race->boxOpening.get();
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= kBoundMs) break;
        const DWORD woke = MsgWaitForMultipleObjects(1, &opening, FALSE, kBoundMs - elapsed, QS_ALLINPUT);
        if (woke != WAIT_OBJECT_0 + 1) break;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    }
    DestroyWindow(window);
    race->windowGone = !IsWindow(window);
    return 0;
}

TEST(UpdaterWindow, BoxTheWorkerOpensWhileTheWindowClosesDoesNotHangTheClose) {
    WindowClassRegistration registration;
    test::ScriptedServer server(kServicePort);
    BoxRace race;
    race.server = &server;
    g_race = &race;
    UniqueThread windowThread(
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, BoxRaceWindowThread, &race, 0, nullptr)));
    ASSERT_TRUE(windowThread);
    if (WaitForSingleObject(windowThread.get(), kBoundMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "closing the window hangs on the box the worker opened";
        // Nothing can free the threads now; do not let the run wait on them.
        TerminateProcess(GetCurrentProcess(), 1);
    }
    g_race = nullptr;
    DWORD code = 99;
    GetExitCodeThread(windowThread.get(), &code);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(race.hooked) << "the worker opened no box";
    EXPECT_TRUE(race.windowWasClosing) << "the box opened before the window was closed";
    EXPECT_TRUE(race.windowGone);
    const std::vector<test::Connection> seen = server.Finish();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].request.rfind("GET /1/resinfo-release1.txt HTTP/1.0\r\n", 0), 0u);
}

}  // namespace
}  // namespace kuvaro
