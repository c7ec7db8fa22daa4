// Starting the client at the end of a run.
#pragma once

#include <atomic>
#include <string>

#include <windows.h>

namespace kuvaro {

struct LaunchRequest {
    HWND window = nullptr;                        // owner of the failure box
    const std::atomic<bool>* running = nullptr;   // nothing is started once the window is gone
    std::wstring clientPath;
    std::wstring appFolder;                       // the client's current folder
    std::string baseAddress;                      // the client's one argument, bytes from the server
};

// Starts the client (falling back to the shell for a file the system will
// not run directly) and waits until it is ready for input. The client
// inherits no handle and no handover variable. A failed start is reported
// to the service and shown in a box before this returns. Nothing is
// started once the window is gone.
void LaunchClient(const LaunchRequest& request);

}  // namespace kuvaro
