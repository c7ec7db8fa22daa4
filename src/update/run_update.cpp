#include <cstdint>
#include <string>
#include <utility>

#include "http/download.h"
#include "http/service_host.h"
#include "shell/updater_window.h"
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
    const std::string baseAddress =
        info.kind == ResourceInfoKind::kBaseAddress ? std::move(info.value) : std::string();
    static_cast<void>(baseAddress);

    // Nothing follows the resource information yet: the run ends here.
    PostMessageA(windowHandle, WM_CLOSE, 0, 0);
    return 0;
}

}  // namespace kuvaro
