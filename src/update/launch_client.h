// Starting the client at the end of a run.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <windows.h>

#include "http/request_context.h"

namespace kuvaro {

struct LaunchRequest {
    HWND window = nullptr;                        // owner of the failure box
    const std::atomic<bool>* running = nullptr;   // nothing is started once the window is gone
    std::wstring clientPath;
    std::wstring appFolder;                       // the client's current folder
    std::string baseAddress;                      // the client's one argument, bytes from the server
    const RequestContext* context = nullptr;      // the ways a failed start's report goes
};

// Starts the client (falling back to the shell for a file the system will
// not run directly) and waits until it is ready for input. The client
// inherits no handle and no handover variable. A failed start is reported
// to the service and shown in a box before this returns. Nothing is
// started once the window is gone. Returns whether the client was started.
bool LaunchClient(const LaunchRequest& request);

// Errors of a direct start that say nothing about the client's file and
// need not recur a moment later: ERROR_INTERNAL_ERROR (seen under Wine right
// after an update, the next start working), ERROR_SHARING_VIOLATION (a
// scanner still reading the file just written) and ERROR_NO_SYSTEM_RESOURCES.
bool IsTransientStartError(std::uint32_t error);

// The pause before the one more try such an error gets; the window closing
// ends it, and nothing is then started.
constexpr std::uint32_t kTransientStartPauseMs = 500;

// One direct start with CreateProcessW's arguments as LaunchClient makes
// them: 0 once the client is ready for input, else the system's error.
using DirectStart = std::uint32_t (*)(const wchar_t* program, wchar_t* commandLine, const wchar_t* folder,
                                      STARTUPINFOW* startup);

// LaunchClient with the direct start made by `start`: a seam for tests.
bool LaunchClientWith(const LaunchRequest& request, DirectStart start);

}  // namespace kuvaro
