/*
 * Starts the launcher as a child process and observes it from outside through its process handle,
 * its process id and its windows. Window lookups match both process id and class name, so another
 * launcher's window is not mistaken for this one's. The waits poll against a tick count, and some
 * dispatch this thread's messages meanwhile, because the launcher may send messages to a window
 * the test owns and block until they are handled.
 */
#include "launcher_process.h"

#include <cstring>

namespace kuvaro::test {
namespace {

constexpr DWORD kPumpSliceMs = 5;

struct Search {
    DWORD pid;
    const char* className;
    HWND found;
};

BOOL CALLBACK Match(HWND window, LPARAM arg) {
    auto* search = reinterpret_cast<Search*>(arg);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    char name[64] = {};
    GetClassNameA(window, name, sizeof(name));
    // TRUE continues the enumeration; FALSE below stops it at the first match.
    if (pid != search->pid || std::strcmp(name, search->className) != 0) return TRUE;
    search->found = window;
    return FALSE;
}

}  // namespace

std::string LauncherPath() {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, sizeof(self));
    std::string path(self);
    // Erasing from one past the last separator keeps the separator, so the launcher's file name
    // can be appended directly.
    path.erase(path.find_last_of("\\/") + 1);
    return path + KUVARO_E2E_LAUNCHER;
}

// Each line in headers must bring its own CRLF, since the blank line that ends the header block
// follows directly. The length is taken from the body, so the two always agree.
std::string Answer(const std::string& body, const std::string& headers, int status) {
    return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
           "\r\n" + body;
}

HWND FindWindowOf(DWORD pid, const char* className) {
    Search search = {pid, className, nullptr};
    EnumWindows(Match, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The body runs before the time is checked, so even 0 ms dispatches what is waiting. The unsigned
// tick difference stays right when the counter wraps.
void PumpFor(DWORD ms) {
    const DWORD start = GetTickCount();
    do {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        Sleep(5);
    } while (GetTickCount() - start < ms);
}

bool PumpUntil(const std::function<bool()>& done, DWORD limitMs) {
    const DWORD start = GetTickCount();
    while (!done()) {
        // One last check at the limit, as the condition may have come true since the loop tested
        // it.
        if (GetTickCount() - start >= limitMs) return done();
        PumpFor(kPumpSliceMs);
    }
    return true;
}

LauncherProcess::LauncherProcess(const char* name, const char* value) {
    std::string path = LauncherPath();
    // The child inherits this process's environment: set it around the start.
    std::string saved;
    bool hadValue = false;
    if (name != nullptr) {
        char old[32768];
        const DWORD length = GetEnvironmentVariableA(name, old, sizeof(old));
        // A result not below the buffer size is the size needed, not a value that was copied.
        hadValue = length > 0 && length < sizeof(old);
        if (hadValue) saved.assign(old, length);
        SetEnvironmentVariableA(name, value);
    }
    std::string commandLine = "\"" + path + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    const BOOL created = CreateProcessA(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &info);
    // A null value deletes the variable, which is right when it did not exist before.
    if (name != nullptr) SetEnvironmentVariableA(name, hadValue ? saved.c_str() : nullptr);
    if (!created) return;
    CloseHandle(info.hThread);
    process_.reset(info.hProcess);
    pid_ = info.dwProcessId;
}

LauncherProcess::~LauncherProcess() {
    if (process_ && running()) {
        TerminateProcess(process_.get(), 99);
        // Termination is only requested above; waiting keeps a dying launcher's window from
        // meeting the next test.
        WaitForSingleObject(process_.get(), 10000);
    }
}

bool LauncherProcess::running() const { return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

// Returns -1 when the time runs out. A limit of 0 asks without waiting: the exit code if the
// launcher has ended, otherwise -1.
long LauncherProcess::WaitExit(DWORD limitMs) {
    const DWORD start = GetTickCount();
    while (running()) {
        if (GetTickCount() - start >= limitMs) return -1;
        PumpFor(10);
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return static_cast<long>(code);
}

HWND LauncherProcess::WaitWindow(DWORD limitMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        // Looked up before the limit is checked, so a limit of 0 still finds a window that already
        // exists.
        if (HWND window = FindWindowOf(pid_, kUpdaterClass)) return window;
        if (GetTickCount() - start >= limitMs || !running()) return nullptr;
        Sleep(5);
    }
}

}  // namespace kuvaro::test
