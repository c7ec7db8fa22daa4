// A refusal by the player's proxy that no retry mends: it wants a sign-in,
// or it will not open the way to the server. The player is told once per
// run, in a box that names the proxy, so that the network's owner can be
// asked; the requests go on being retried while the window is open, since
// the network may let them through later.
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

#include "http/request_context.h"

namespace kuvaro {

// The box's text (Shift_JIS, the advice line last) for a kProxySignIn or
// kProxyRefused result from `proxy` ("host:port"); empty for any other result.
std::string ProxyRefusalText(const std::string& proxy, std::int32_t result);

// Shows that box for the proxy that `context`'s last refused request named,
// owned by `window`, the first time in the context's run that a request
// ends with such a result; returns whether it did. Worker thread only;
// `showBox` is how a box is shown (tests record it instead).
bool ShowProxyRefusalOnce(HWND window, std::int32_t result, RequestContext& context,
                          int (*showBox)(HWND, const std::string&, const char*, UINT));

}  // namespace kuvaro
