/*
 * Carries the update from the first request to the client's launch. It asks for the resource
 * information until an answer comes or the window closes; a message is shown and ends the run,
 * while a base address goes into the one refresh record used for the program files. The files are
 * then taken in turn, and a refresh that does not report its target current returns before the
 * launch. Progress and closing reach the window as posted messages.
 */
#include <cstdint>

#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <string>
#include <utility>

#include "http/download.h"
#include "http/service_host.h"
#include "diag/progress_sink.h"
#include "shell/exit_codes.h"
#include "shell/updater_window.h"
#include "update/dll_search.h"
#include "update/launch_client.h"
#include "update/refresh_file.h"
#include "update/resource_info.h"
#include "update/wait_while_running.h"

namespace kuvaro {

std::uint32_t UpdaterWindow::RunUpdate() {
    const std::string url = ResourceInfoUrl(ServiceHost());
    std::string text;
    for (;;) {
        // Each attempt starts from nothing: a body broken off by a failed
        // attempt must not become the head of the next one's text.
        text.clear();
        std::int32_t result;
        {
            // The inner scope destroys the connection before the pause, so none is held while
            // waiting and each attempt gets a new one.
            HttpConnection connection;
            result = connection.GetToString(url.c_str(), text, nullptr);
        }
        if (result == 0 || !running) break;
        ShowWindowAsync(windowHandle, SW_SHOW);
        WaitWhileRunning(kRetryPauseMs, &running);
    }

    ResourceInfo info = ClassifyResourceInfo(text);
    text.clear();
    text.shrink_to_fit();
    if (info.kind == ResourceInfoKind::kMessage && running) {
        MessageBoxA(windowHandle, info.value.c_str(), kWindowTitle, MB_OK);
        PostMessageA(windowHandle, WM_CLOSE, 0, 0);
        return 0;
    }
    // A closed window or an empty text goes on with an empty base address.
    RefreshRun refresh;
    refresh.baseAddress = info.kind == ResourceInfoKind::kBaseAddress ? std::move(info.value) : std::string();
    refresh.window = windowHandle;
    refresh.running = &running;
    refresh.stagingFolder = appFolder;

    const bool graphicsLibraryLoads = GraphicsLibraryLoads();
    ProgressSink sink(GetDlgItem(windowHandle, kByteBarId), &running);
    refresh.sink = &sink;
    HWND stepBar = GetDlgItem(windowHandle, kStepBarId);
    PostMessageA(stepBar, PBM_SETRANGE32, 0, 2);
    PostMessageA(stepBar, PBM_SETPOS, 1, 0);

    // Stop and fatal both give false; fatal also posts the exit code to the window first.
    const auto refreshed = [&](const char* name, const char* target) {
        const RefreshOutcome outcome = RefreshFile(refresh, name, target);
        if (outcome == RefreshOutcome::kFatal) PostMessageA(windowHandle, kEndProcessMessage, kExitNoTemporaryFile, 0);
        return outcome == RefreshOutcome::kCurrent;
    };
    // When the library already loads, the short circuit skips its refresh and the step bar goes
    // straight on to 2.
    if (!graphicsLibraryLoads && !refreshed("gdiplus.dll", graphicsLibraryPath)) return 0;
    PostMessageA(stepBar, PBM_SETPOS, 2, 0);
    if (!refreshed("kuvaro.exe", clientPath)) return 0;

    LaunchRequest launch;
    launch.window = windowHandle;
    launch.running = &running;
    launch.clientPath = clientPath;
    launch.appFolder = appFolder;
    // Empties the record that the lambda above holds by reference, so no refresh may follow this
    // line.
    launch.baseAddress = std::move(refresh.baseAddress);
    LaunchClient(launch);
    return 0;
}

}  // namespace kuvaro
