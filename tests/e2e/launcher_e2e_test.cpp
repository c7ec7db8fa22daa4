// The real launcher, built for a loopback server, observed through the
// Win32 API the way a player would see it.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher_process.h"
#include "support/scripted_server.h"

namespace kuvaro::test {
namespace {

constexpr unsigned short kPort = KUVARO_E2E_PORT;
constexpr char kTitle[] = "Kuvaro / UPDATING ...";
const std::string kBaseAnswer = "BASEURL=http://127.0.0.1:" + std::to_string(KUVARO_E2E_PORT) + "/files/";
// Far above any test's own wait: a held answer goes out when the test
// releases it or its server ends.
constexpr int kHoldLimitMs = 60000;
// What a test waits for a window of its own to take the state it was given.
constexpr DWORD kSettleMs = 5000;
// How long a test watches for something that must not happen: that a
// thing did not happen can only be seen by waiting for a while.
constexpr DWORD kNothingHappensMs = 500;
constexpr DWORD kShowDelayMs = 1000;  // the launcher's show timer

using test::Script;
using test::ScriptedServer;

Script Base(std::size_t) { return Script().Send(Answer(kBaseAnswer)); }
// Keeps the launcher inside its request until the test releases it.
Script HeldBase(std::size_t) { return Script().WaitForRelease(kHoldLimitMs).Send(Answer(kBaseAnswer)); }

// Points the user's local application-data folder elsewhere for as long as
// it lives (the launcher tests run one at a time), and puts Wine's own
// setting back afterwards, also after an earlier run that broke off.
class LocalAppDataOverride {
public:
    explicit LocalAppDataOverride(const std::string& folder) { Set(folder.c_str(), REG_SZ); }
    ~LocalAppDataOverride() { Set(kDefault, REG_EXPAND_SZ); }
    LocalAppDataOverride(const LocalAppDataOverride&) = delete;
    LocalAppDataOverride& operator=(const LocalAppDataOverride&) = delete;

    static void Restore() { Set(kDefault, REG_EXPAND_SZ); }

private:
    static constexpr char kDefault[] = "%USERPROFILE%\\AppData\\Local";
    static void Set(const char* value, DWORD type) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER,
                          "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", 0,
                          KEY_SET_VALUE, &key) != ERROR_SUCCESS)
            return;
        RegSetValueExA(key, "Local AppData", 0, type, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>(std::strlen(value) + 1));
        RegCloseKey(key);
        // Wine keeps the resolved folder in a second key on every lookup.
        char resolved[MAX_PATH];
        SHGetSpecialFolderPathA(nullptr, resolved, CSIDL_LOCAL_APPDATA, FALSE);
    }
};

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        LocalAppDataOverride::Restore();
        // A launcher left by an earlier test would turn this one away.
        const DWORD start = GetTickCount();
        while (FindWindowA(kUpdaterClass, nullptr) != nullptr && GetTickCount() - start < 5000) Sleep(20);
        ASSERT_EQ(FindWindowA(kUpdaterClass, nullptr), nullptr);
    }
};

std::string TextOf(HWND window) {
    char text[1024] = {};
    GetWindowTextA(window, text, sizeof(text));
    return text;
}

// A message box of the launcher, once it is on screen: found earlier, while
// it is being made, it has neither its text nor its caption yet.
HWND WaitForBox(LauncherProcess& launcher, DWORD limitMs) {
    const DWORD start = GetTickCount();
    while (launcher.running() && GetTickCount() - start < limitMs) {
        HWND box = FindWindowOf(launcher.pid(), "#32770");
        if (box != nullptr && IsWindowVisible(box)) return box;
        Sleep(10);
    }
    return nullptr;
}

// Requests for the resource information: once the window has been closed,
// the rest of a run makes at most one attempt at each later request, so
// this count tells how many launchers went online and how often.
std::size_t ResourceInfoRequests(ScriptedServer& server) {
    std::size_t count = 0;
    for (const auto& connection : server.Connections())
        count += connection.request.rfind("GET /1/resinfo-release1.txt HTTP/1.0\r\n", 0) == 0 ? 1 : 0;
    return count;
}

RECT WorkArea() {
    RECT area = {};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

TEST_F(LauncherTest, HiddenForItsFirstSecondThenShownCentredWithTwoBarsAndClosedByEscOnRelease) {
    ScriptedServer server(HeldBase, kPort);
    LauncherProcess launcher;
    ASSERT_TRUE(launcher.started());
    HWND window = launcher.WaitWindow(15000);
    ASSERT_NE(window, nullptr);
    const DWORD seen = GetTickCount();
    EXPECT_FALSE(IsWindowVisible(window)) << "visible at once";
    ASSERT_TRUE(server.WaitForRequests(1, 10000)) << "no request for the resource information";

    // The request is held, so only the one-second timer can show it.
    DWORD shown = 0;
    while (GetTickCount() - seen < 5000) {
        if (IsWindowVisible(window)) {
            shown = GetTickCount();
            break;
        }
        Sleep(5);
    }
    ASSERT_NE(shown, 0u) << "the show timer never showed the window";
    EXPECT_GE(shown - seen, 400u) << "shown before its first second was over";

    EXPECT_EQ(TextOf(window), kTitle);
    EXPECT_EQ(GetClassLongPtrA(window, GCL_STYLE), static_cast<ULONG_PTR>(CS_DBLCLKS));
    // (Wine answers 0 for another process's class brush, cursor and icon,
    // so only the style can be read from here.)
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrA(window, GWL_STYLE)) & 0x80C80000u, 0x80C80000u);
    EXPECT_TRUE(GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);

    RECT client = {};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 24);
    RECT frame = {};
    GetWindowRect(window, &frame);
    const RECT area = WorkArea();
    EXPECT_EQ(frame.left, area.left + (area.right - area.left - (frame.right - frame.left)) / 2);
    EXPECT_EQ(frame.top, area.top + (area.bottom - area.top - (frame.bottom - frame.top)) / 2);

    const struct {
        int id;
        int top;
    } bars[] = {{3001, 0}, {3002, 12}};
    for (const auto& b : bars) {
        SCOPED_TRACE(b.id);
        HWND bar = GetDlgItem(window, b.id);
        ASSERT_NE(bar, nullptr);
        char className[64] = {};
        GetClassNameA(bar, className, sizeof(className));
        EXPECT_STREQ(className, "msctls_progress32");
        EXPECT_TRUE(GetWindowLongPtrA(bar, GWL_STYLE) & PBS_SMOOTH);
        RECT rect = {};
        GetWindowRect(bar, &rect);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_EQ(rect.left, 0);
        EXPECT_EQ(rect.top, b.top);
        EXPECT_EQ(rect.right, 320);
        EXPECT_EQ(rect.bottom, b.top + 12);
        EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, TRUE, 0), 0);
        EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, FALSE, 0), 100);
        EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 0);
    }

    // Holding Esc down does nothing; its release closes the window.
    PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    PumpFor(kNothingHappensMs);
    EXPECT_TRUE(IsWindowVisible(window)) << "closed while Esc was still down";
    PostMessageA(window, WM_KEYUP, VK_ESCAPE, 0xC0010001);
    const DWORD released = GetTickCount();
    while (IsWindowVisible(window) && GetTickCount() - released < 3000) Sleep(5);
    EXPECT_FALSE(IsWindowVisible(window)) << "Esc released, window still there";

    // The worker is still inside its held request; once it is answered the
    // run winds down without a retry and the process ends.
    EXPECT_TRUE(launcher.running());
    server.Release();
    EXPECT_EQ(launcher.WaitExit(15000), 0);
    EXPECT_EQ(ResourceInfoRequests(server), 1u);
}

TEST_F(LauncherTest, SecondLauncherExitsAtOnceWhileTheFirstWorks) {
    ScriptedServer server(HeldBase, kPort);
    LauncherProcess first;
    HWND window = first.WaitWindow(15000);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(server.WaitForRequests(1, 10000));

    LauncherProcess second;
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.WaitExit(10000), 0);
    EXPECT_EQ(FindWindowOf(second.pid(), kUpdaterClass), nullptr);
    EXPECT_EQ(server.Connections().size(), 1u) << "the second launcher made a request";
    EXPECT_TRUE(first.running());

    server.Release();
    PostMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(first.WaitExit(15000), 0);
}

LRESULT CALLBACK ClientProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(LauncherTest, PresentClientWindowIsRestoredAndNothingElseHappens) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ClientProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "WC_KUVARO_WIN_APP_MAIN";
    RegisterClassA(&wc);
    ScriptedServer server(Base, kPort);

    const struct {
        const char* name;
        int show;
    } cases[] = {{"minimised", SW_SHOWMINNOACTIVE}, {"hidden", SW_HIDE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HWND client = CreateWindowExA(0, wc.lpszClassName, "Kuvaro", WS_OVERLAPPEDWINDOW, 100, 100, 400, 300,
                                      nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(client, nullptr);
        ShowWindow(client, c.show);
        ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(client) == (c.show != SW_HIDE); }, kSettleMs));

        LauncherProcess launcher;
        ASSERT_TRUE(launcher.started());
        // The launcher shows this window synchronously: keep serving it.
        EXPECT_EQ(launcher.WaitExit(10000), 0);
        PumpUntil([&] { return IsWindowVisible(client) && !IsIconic(client); }, kSettleMs);
        EXPECT_TRUE(IsWindowVisible(client));
        EXPECT_FALSE(IsIconic(client));
        DestroyWindow(client);
        PumpUntil([&] { return !IsWindow(client); }, kSettleMs);
    }
    EXPECT_EQ(server.Connections().size(), 0u) << "a client was running, yet the launcher went online";
}

TEST_F(LauncherTest, ServerMessageIsShownInItsBoxAndTheWindowThenCloses) {
    const std::string notice = "Maintenance until 18:00.\r\nPlease come back later.";
    ScriptedServer server([&](std::size_t) { return Script().Send(Answer(notice)); }, kPort);
    LauncherProcess launcher;
    HWND window = launcher.WaitWindow(15000);
    ASSERT_NE(window, nullptr);

    HWND box = WaitForBox(launcher, 10000);
    ASSERT_NE(box, nullptr) << "no message box";
    EXPECT_EQ(TextOf(GetDlgItem(box, 0xFFFF)), notice);
    EXPECT_EQ(TextOf(box), kTitle);
    EXPECT_EQ(GetWindow(box, GW_OWNER), window);
    EXPECT_TRUE(IsWindow(window)) << "the window closed before the box was dismissed";

    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(launcher.WaitExit(10000), 0);
    EXPECT_EQ(server.Connections().size(), 1u);
}

TEST_F(LauncherTest, UnreachableServerShowsTheWindowAndIsRetriedAfterTenSeconds) {
    LauncherProcess launcher;
    HWND window = launcher.WaitWindow(15000);
    ASSERT_NE(window, nullptr);
    const DWORD seen = GetTickCount();
    // The refused connect shows the window; the timer would take a second.
    while (!IsWindowVisible(window) && GetTickCount() - seen < 3000) Sleep(5);
    EXPECT_TRUE(IsWindowVisible(window));

    ScriptedServer server(Base, kPort);
    ASSERT_TRUE(server.WaitForRequests(1, 15000)) << "no retry";
    const DWORD retried = server.Connections()[0].acceptedTick - seen;
    EXPECT_GE(retried, 8500u);
    EXPECT_LE(retried, 12500u);
    PostMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(launcher.WaitExit(15000), 0);
}

TEST_F(LauncherTest, FatalStartErrorsShowTheirBoxThenEndWithTheirOwnExitCode) {
    char temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(sizeof(temp), temp), 0u);
    // The application folder still fits its 260 bytes; the client's path in
    // it does not.
    std::string longLocal = std::string(temp) + "kuvaro-long-local-";
    longLocal.append(239 - longLocal.size(), 'l');
    ASSERT_TRUE(CreateDirectoryA(longLocal.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);

    ScriptedServer server(Base, kPort);
    const struct {
        const char* name;
        std::string folder;
        const char* text;
        long exitCode;
    } cases[] = {
        {"no application-data folder", "Q:\\no-such-drive\\Local", "CSIDL_LOCAL_APPDATA failed", 2},
        {"application paths too long", longLocal, "MAX_PATH exceeded", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalAppDataOverride override(c.folder);
        LauncherProcess launcher;
        ASSERT_TRUE(launcher.started());
        HWND box = WaitForBox(launcher, 10000);
        ASSERT_NE(box, nullptr) << "no box; launcher exit code " << launcher.WaitExit(0);
        EXPECT_EQ(TextOf(GetDlgItem(box, 0xFFFF)), c.text);
        EXPECT_EQ(TextOf(box), kTitle);
        HWND window = GetWindow(box, GW_OWNER);
        EXPECT_EQ(window, FindWindowOf(launcher.pid(), kUpdaterClass));
        // Once the box is up the run is over: no empty window appears behind
        // it, also once the show timer's second has passed.
        PumpFor(kShowDelayMs + kNothingHappensMs);
        EXPECT_FALSE(IsWindowVisible(window));
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        EXPECT_EQ(launcher.WaitExit(10000), c.exitCode);
    }
    EXPECT_EQ(server.Connections().size(), 0u);
    for (const char* made : {"\\Q-ORB\\kuvaro\\app", "\\Q-ORB\\kuvaro", "\\Q-ORB", ""})
        RemoveDirectoryA((longLocal + made).c_str());
}

TEST_F(LauncherTest, LauncherThatHoldsTheStartLockTurnsANewOneAway) {
    // Another launcher between its window lookups and its window: it holds
    // the lock but has no window yet.
    UniqueMutex lock(CreateMutexA(nullptr, FALSE, "Local\\WC_KUVARO_WIN_APP_UPDATE"));
    ASSERT_TRUE(lock);
    ScriptedServer server(Base, kPort);
    LauncherProcess launcher;
    ASSERT_TRUE(launcher.started());
    EXPECT_EQ(launcher.WaitExit(10000), 0);
    EXPECT_EQ(server.Connections().size(), 0u);
}

TEST_F(LauncherTest, LaunchersStartedTogetherLeaveExactlyOneAtWork) {
    ScriptedServer server(HeldBase, kPort);
    LauncherProcess first;
    LauncherProcess second;
    LauncherProcess third;
    LauncherProcess* all[] = {&first, &second, &third};
    ASSERT_TRUE(server.WaitForRequests(1, 15000));
    // The others turn away at once; a second one at work would never end.
    PumpUntil([&] { return (first.running() ? 1 : 0) + (second.running() ? 1 : 0) + (third.running() ? 1 : 0) <= 1; },
              10000);
    int atWork = 0;
    for (LauncherProcess* launcher : all) {
        if (!launcher->running()) {
            EXPECT_EQ(launcher->WaitExit(0), 0);
            continue;
        }
        ++atWork;
        HWND window = launcher->WaitWindow(0);
        ASSERT_NE(window, nullptr);
        server.Release();
        PostMessageA(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(launcher->WaitExit(15000), 0);
    }
    EXPECT_EQ(atWork, 1);
    EXPECT_EQ(ResourceInfoRequests(server), 1u);
}

TEST_F(LauncherTest, WindowClosedDuringThePauseEndsItAndTheLastAnswerShowsNoBox) {
    ScriptedServer server(
        [](std::size_t n) { return Script().Send(n == 0 ? Answer("", "", 404) : Answer("Maintenance.")); }, kPort);
    LauncherProcess launcher;
    HWND window = launcher.WaitWindow(15000);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(server.WaitForRequests(1, 10000));
    EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(window) != FALSE; }, 5000))
        << "not shown after the failed attempt";

    const DWORD closed = GetTickCount();
    PostMessageA(window, WM_CLOSE, 0, 0);
    // One more attempt follows at once, and its message is not shown.
    ASSERT_TRUE(server.WaitForRequests(2, 5000));
    EXPECT_LT(server.Connections()[1].acceptedTick - closed, 2000u);
    EXPECT_EQ(launcher.WaitExit(10000), 0);
    EXPECT_EQ(server.Connections().size(), 2u);
}

TEST_F(LauncherTest, AttemptThatBrokeOffLeavesNothingForTheNextOne) {
    // The first answer passes the string download's limit after its first
    // bytes, which look like a base address.
    const std::string runaway = kBaseAnswer + std::string(1100 * 1024, 'x');
    ScriptedServer server(
        [&](std::size_t n) { return Script().Send(n == 0 ? Answer(runaway) : Answer("Maintenance.")); }, kPort);
    LauncherProcess launcher;
    ASSERT_NE(launcher.WaitWindow(15000), nullptr);
    HWND box = WaitForBox(launcher, 20000);
    ASSERT_NE(box, nullptr) << "the second answer was not taken as the server's message";
    EXPECT_EQ(TextOf(GetDlgItem(box, 0xFFFF)), "Maintenance.");
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(launcher.WaitExit(10000), 0);
    EXPECT_EQ(server.Connections().size(), 2u);
}

std::vector<std::string> Names(HMODULE module, LPCSTR type) {
    std::vector<std::string> names;
    EnumResourceNamesA(
        module, type,
        [](HMODULE, LPCSTR, LPSTR name, LONG_PTR out) -> BOOL {
            reinterpret_cast<std::vector<std::string>*>(out)->push_back(
                IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name)) : name);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&names));
    return names;
}

TEST(LauncherProgram, CarriesOneJapaneseGroupIconOfFourImagesAndNothingElse) {
    HMODULE module = LoadLibraryExA(LauncherPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);

    std::vector<ULONG_PTR> types;
    EnumResourceTypesA(
        module,
        [](HMODULE, LPSTR type, LONG_PTR out) -> BOOL {
            reinterpret_cast<std::vector<ULONG_PTR>*>(out)->push_back(reinterpret_cast<ULONG_PTR>(type));
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&types));
    // No manifest, dialog, menu, string table or version record.
    EXPECT_EQ(types, (std::vector<ULONG_PTR>{reinterpret_cast<ULONG_PTR>(RT_ICON),
                                              reinterpret_cast<ULONG_PTR>(RT_GROUP_ICON)}));
    EXPECT_EQ(Names(module, RT_GROUP_ICON), std::vector<std::string>{"ICON.ICO"});
    EXPECT_EQ(Names(module, RT_ICON).size(), 4u);

    const WORD japanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);
    HRSRC group = FindResourceExA(module, RT_GROUP_ICON, "ICON.ICO", japanese);
    ASSERT_NE(group, nullptr) << "no Japanese group icon";
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
    ASSERT_NE(bytes, nullptr);
    // GRPICONDIR: reserved, type 1, count; then 14-byte entries.
    ASSERT_EQ(bytes[2] | bytes[3] << 8, 1);
    ASSERT_EQ(bytes[4] | bytes[5] << 8, 4);
    std::vector<int> sizes;
    for (int i = 0; i < 4; ++i) {
        const BYTE* entry = bytes + 6 + 14 * i;
        EXPECT_EQ(entry[0], entry[1]);
        EXPECT_EQ(entry[6] | entry[7] << 8, 32) << "image " << i << " is not 32-bit";
        const WORD id = static_cast<WORD>(entry[12] | entry[13] << 8);
        EXPECT_NE(FindResourceExA(module, RT_ICON, MAKEINTRESOURCEA(id), japanese), nullptr);
        sizes.push_back(entry[0]);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48}));
    FreeLibrary(module);
}

}  // namespace
}  // namespace kuvaro::test
