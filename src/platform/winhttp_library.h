// The WinHTTP functions that tell which proxy Windows is set to use, taken
// from winhttp.dll in the system folder when first needed rather than
// imported: the launcher never speaks HTTP through WinHTTP, it only asks it
// for the player's proxy settings. Callable from any thread; the library
// stays loaded until the process ends.
#pragma once

#include <windows.h>
#include <winhttp.h>

namespace kuvaro {

struct WinHttpFunctions {
    decltype(&::WinHttpOpen) open;
    decltype(&::WinHttpCloseHandle) closeHandle;
    decltype(&::WinHttpSetTimeouts) setTimeouts;
    decltype(&::WinHttpGetIEProxyConfigForCurrentUser) getIEProxyConfigForCurrentUser;
    decltype(&::WinHttpGetProxyForUrl) getProxyForUrl;
    decltype(&::WinHttpGetDefaultProxyConfiguration) getDefaultProxyConfiguration;
};

// Loads winhttp.dll from the system folder once. Null when it or one of the
// functions is missing; the launcher then goes straight to its servers.
const WinHttpFunctions* WinHttp();

}  // namespace kuvaro
