// The end-to-end tests' eyes and hands on the Windows side: reads commands
// from stdin, one per line, and answers each with one line on stdout, so
// that a test can watch the launcher the way a player sees it.
//
//   state        launcher=0|1 visible=0|1 client_w= client_h= x= y= w= h=
//                work_l= work_t= work_r= work_b=
//                step_lo= step_hi= step_pos= byte_lo= byte_hi= byte_pos=
//                box=0|1 box_text=<hex> box_caption=<hex> box_wtext=<hex> client=0|1
//                (box_text and box_caption: the texts as shown, in Shift_JIS
//                whatever the probe's code page; box_wtext: the box text as
//                shown, in UTF-8, for characters Shift_JIS does not hold)
//   esc          posts Esc down and up to the launcher window
//   close        posts WM_CLOSE to the launcher window
//   dismiss      presses OK on the launcher's message box
//   cancel       presses Cancel on it (the system's credential prompt)
//   close-client posts WM_CLOSE to every client window
//   quit         ends the probe
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kLauncherClass[] = "WC_KUVARO_WIN_APP_UPDATE";
constexpr char kClientClass[] = "WC_KUVARO_WIN_APP_MAIN";
constexpr char kDialogClass[] = "#32770";
constexpr int kStepBarId = 3001;
constexpr int kByteBarId = 3002;
constexpr int kBoxTextId = 0xFFFF;

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out.empty() ? "-" : out;
}

// What the window shows, read as wide characters (WM_GETTEXT is answered by
// the system for another process's windows) and written in `codePage`: a
// byte-string read would go through the probe's own code page.
std::string WindowText(HWND window, UINT codePage = 932) {
    wchar_t text[4096] = {};
    const int length = GetWindowTextW(window, text, sizeof text / sizeof text[0]);
    if (length <= 0) return std::string();
    const int bytes = WideCharToMultiByte(codePage, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(codePage, 0, text, length, &out[0], bytes, nullptr, nullptr);
    return out;
}

struct BoxSearch {
    DWORD process;
    HWND box;
};

BOOL CALLBACK FindBox(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<BoxSearch*>(param);
    char className[64] = {};
    GetClassNameA(window, className, sizeof className);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == search->process && std::strcmp(className, kDialogClass) == 0 && IsWindowVisible(window)) {
        search->box = window;
        return FALSE;
    }
    return TRUE;
}

HWND LauncherBox(HWND launcher) {
    BoxSearch search{0, nullptr};
    GetWindowThreadProcessId(launcher, &search.process);
    EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
    return search.box;
}

void PrintBar(HWND parent, int id, const char* name) {
    HWND bar = GetDlgItem(parent, id);
    const long lo = bar ? static_cast<long>(SendMessageA(bar, PBM_GETRANGE, TRUE, 0)) : -1;
    const long hi = bar ? static_cast<long>(SendMessageA(bar, PBM_GETRANGE, FALSE, 0)) : -1;
    const long pos = bar ? static_cast<long>(SendMessageA(bar, PBM_GETPOS, 0, 0)) : -1;
    std::printf(" %s_lo=%ld %s_hi=%ld %s_pos=%ld", name, lo, name, hi, name, pos);
}

void PrintState() {
    HWND launcher = FindWindowA(kLauncherClass, nullptr);
    std::printf("launcher=%d", launcher ? 1 : 0);
    if (launcher) {
        RECT client{}, frame{}, work{};
        GetClientRect(launcher, &client);
        GetWindowRect(launcher, &frame);
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
        std::printf(" visible=%d client_w=%ld client_h=%ld x=%ld y=%ld w=%ld h=%ld", IsWindowVisible(launcher) ? 1 : 0,
                    client.right, client.bottom, frame.left, frame.top, frame.right - frame.left,
                    frame.bottom - frame.top);
        std::printf(" work_l=%ld work_t=%ld work_r=%ld work_b=%ld", work.left, work.top, work.right, work.bottom);
        PrintBar(launcher, kStepBarId, "step");
        PrintBar(launcher, kByteBarId, "byte");
        HWND box = LauncherBox(launcher);
        std::printf(" box=%d", box ? 1 : 0);
        if (box) {
            std::printf(" box_text=%s box_caption=%s box_wtext=%s",
                        Hex(WindowText(GetDlgItem(box, kBoxTextId))).c_str(), Hex(WindowText(box)).c_str(),
                        Hex(WindowText(GetDlgItem(box, kBoxTextId), CP_UTF8)).c_str());
        }
    }
    std::printf(" client=%d\n", FindWindowA(kClientClass, nullptr) ? 1 : 0);
}

BOOL CALLBACK CloseClient(HWND window, LPARAM) {
    char className[64] = {};
    GetClassNameA(window, className, sizeof className);
    if (std::strcmp(className, kClientClass) == 0) PostMessageA(window, WM_CLOSE, 0, 0);
    return TRUE;
}

}  // namespace

int main() {
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        std::string command(line);
        while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
        HWND launcher = FindWindowA(kLauncherClass, nullptr);
        if (command == "state") {
            PrintState();
            std::fflush(stdout);
            continue;
        }
        if (command == "quit") break;
        if (command == "esc" && launcher) {
            PostMessageA(launcher, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
            PostMessageA(launcher, WM_KEYUP, VK_ESCAPE, 0xC0010001);
        } else if (command == "close" && launcher) {
            PostMessageA(launcher, WM_CLOSE, 0, 0);
        } else if (command == "dismiss" && launcher) {
            if (HWND box = LauncherBox(launcher)) PostMessageA(box, WM_COMMAND, IDOK, 0);
        } else if (command == "cancel" && launcher) {
            if (HWND box = LauncherBox(launcher)) PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
        } else if (command == "close-client") {
            EnumWindows(CloseClient, 0);
        }
        std::printf("ok\n");
        std::fflush(stdout);
    }
    return 0;
}
