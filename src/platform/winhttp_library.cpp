#include "platform/winhttp_library.h"

namespace kuvaro {
namespace {

template <typename Function>
bool Take(HMODULE library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
    return function != nullptr;
}

const WinHttpFunctions* Load() {
    // The system folder only: a winhttp.dll beside the launcher or in the
    // current folder must never be the one that chooses where requests go.
    HMODULE library = ::LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return nullptr;
    static WinHttpFunctions functions;
    const bool complete =
        Take(library, "WinHttpOpen", functions.open) && Take(library, "WinHttpCloseHandle", functions.closeHandle) &&
        Take(library, "WinHttpSetTimeouts", functions.setTimeouts) &&
        Take(library, "WinHttpGetIEProxyConfigForCurrentUser", functions.getIEProxyConfigForCurrentUser) &&
        Take(library, "WinHttpGetProxyForUrl", functions.getProxyForUrl) &&
        Take(library, "WinHttpGetDefaultProxyConfiguration", functions.getDefaultProxyConfiguration);
    return complete ? &functions : nullptr;
}

}  // namespace

const WinHttpFunctions* WinHttp() {
    static const WinHttpFunctions* const functions = Load();
    return functions;
}

}  // namespace kuvaro
