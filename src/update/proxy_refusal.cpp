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

bool ShowProxyRefusalOnce(HWND window, std::int32_t result, RequestContext& context,
                          int (*showBox)(HWND, const std::string&, const char*, UINT)) {
    // A second box for the same refusal on every retry would only stand
    // between the player and the window's close box.
    const std::string text = ProxyRefusalText(context.refusingProxy, result);
    if (context.refusalTold || text.empty()) return false;
    context.refusalTold = true;
    showBox(window, text, kWindowTitle, MB_OK | MB_ICONERROR);
    return true;
}

}  // namespace kuvaro
