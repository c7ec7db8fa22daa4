#include "update/proxy_refusal.h"

#include "http/download.h"
#include "update/texts.h"

namespace kuvaro {

std::string ProxyRefusalText(const std::string& proxy, std::int32_t result) {
    const char* what = result == kProxySignIn    ? kProxyAsksForSignIn
                       : result == kProxyRefused ? kProxyRefusesConnection
                                                 : nullptr;
    if (!what) return std::string();
    return ProxyRefusedText(proxy, what);
}

bool ShowProxyRefusalOnce(HWND window, std::int32_t result, const std::string& proxy,
                          int (*showBox)(HWND, const std::string&, const char*, UINT)) {
    // One run per process: a second box for the same refusal on every retry
    // would only stand between the player and the window's close box.
    static bool shown = false;
    const std::string text = ProxyRefusalText(proxy, result);
    if (shown || text.empty()) return false;
    shown = true;
    showBox(window, text, kWindowTitle, MB_OK | MB_ICONERROR);
    return true;
}

}  // namespace kuvaro
