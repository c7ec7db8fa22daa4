// The updater window inside the test process: its class, its object and
// paths, and its destruction. The service host of this program is a
// loopback port where nothing listens, so the worker only ever retries.
#include "shell/startup.h"
#include "shell/updater_window.h"

#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

namespace kuvaro {
namespace {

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
    EXPECT_TRUE(object->workerThread);

    char local[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, local, CSIDL_LOCAL_APPDATA, FALSE));
    const std::string app = std::string(local) + "\\Q-ORB\\kuvaro\\app";
    EXPECT_EQ(std::string(object->appFolder), app);
    EXPECT_EQ(std::string(object->clientPath), app + "\\kuvaro.exe");
    EXPECT_EQ(std::string(object->graphicsLibraryPath), app + "\\gdiplus.dll");
    const DWORD attributes = GetFileAttributesA(app.c_str());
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

}  // namespace
}  // namespace kuvaro
