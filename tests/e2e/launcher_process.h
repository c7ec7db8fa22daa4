// The launcher under test as the player's desktop sees it: a process to
// start and end, and its windows to find.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <string>

#include "platform/unique_handle.h"

namespace kuvaro::test {

// The class of the launcher's updater window.
constexpr char kUpdaterClass[] = "WC_KUVARO_WIN_APP_UPDATE";

// A whole answer as a web server gives it: status line, type and length,
// then `headers` (whole lines, each ending in CRLF) and the body.
std::string Answer(const std::string& body, const std::string& headers = "", int status = 200);

// The loopback launcher that lies beside the test program.
std::string LauncherPath();
// Top-level window of `className` that belongs to process `pid`, or null.
HWND FindWindowOf(DWORD pid, const char* className);
// Runs this thread's messages for `ms` (the tests own windows that the
// launcher talks to synchronously).
void PumpFor(DWORD ms);
// Runs this thread's messages until `done` holds or `limitMs` has passed;
// returns `done` as it last stood.
bool PumpUntil(const std::function<bool()>& done, DWORD limitMs);

class LauncherProcess {
public:
    // Starts LauncherPath(), with
    // `name`=`value` added to its environment when a name is given.
    explicit LauncherProcess(const char* name = nullptr, const char* value = nullptr);
    // Ends the launcher if it still runs: no test leaves one behind.
    ~LauncherProcess();
    LauncherProcess(const LauncherProcess&) = delete;
    LauncherProcess& operator=(const LauncherProcess&) = delete;

    bool started() const { return process_.valid(); }
    DWORD pid() const { return pid_; }
    // Exit code once the process has ended within `limitMs`, else -1.
    long WaitExit(DWORD limitMs);
    bool running() const;
    // The updater window, waiting up to `limitMs` for it to appear.
    HWND WaitWindow(DWORD limitMs);

private:
    UniqueProcess process_;
    DWORD pid_ = 0;
};

}  // namespace kuvaro::test
