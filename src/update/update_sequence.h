// The worker's whole run: the resource information, the program files and
// the start of the client. The window hands over what it owns in a plain
// struct, is shown the steps and asked to close through RunProgress, and
// learns the end from the outcome, so this layer never needs to know the
// window.
#pragma once

#include <atomic>
#include <string>

#include <windows.h>
#include <urlmon.h>

#include "update/run_progress.h"

namespace kuvaro {

class Handover;

// What the run leaves for the process once the window has gone.
struct RunEnd {
    bool clientStarted = false;
    std::string baseAddress;  // what the client was started with
    std::wstring appFolder;
    std::wstring clientPath;
    std::wstring graphicsLibraryPath;
};

struct UpdateRun {
    HWND window = nullptr;                        // owner of the boxes; asked to show itself on a retry
    const std::atomic<bool>* running = nullptr;   // cleared once the window is gone
    RunProgress* progress = nullptr;              // which program file, and the close at the end
    IBindStatusCallback* byteSink = nullptr;      // shows the bytes of each download, cancels with the window
    std::wstring appFolder;
    std::wstring clientPath;
    std::wstring graphicsLibraryPath;
    Handover* handover = nullptr;                 // what the launcher this one replaces handed over, if any
    RunEnd* end = nullptr;                        // filled as the run ends; null: nobody asks
};

enum class UpdateOutcome {
    kFinished,         // a message was shown, the client was started (or failed to start), or a newer launcher took over
    kStopped,          // a file failed its check or the window was closed; the window stays as it is
    kNoTemporaryFile,  // its box was shown; the process must end
};

UpdateOutcome RunUpdateSequence(const UpdateRun& run);

}  // namespace kuvaro
