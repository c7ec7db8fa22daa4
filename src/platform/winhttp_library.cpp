#include "platform/winhttp_library.h"

#include "platform/system_library.h"

namespace kuvaro {
namespace {

const WinHttpFunctions* Load() {
    // The system folder only: a winhttp.dll beside the launcher or in the
    // current folder must never be the one that chooses where requests go.
    HMODULE library = LoadSystemLibrary(L"winhttp.dll");
    if (library == nullptr) return nullptr;
    static WinHttpFunctions functions;
    const bool complete =
        TakeFunction(library, "WinHttpOpen", functions.open) &&
        TakeFunction(library, "WinHttpCloseHandle", functions.closeHandle) &&
        TakeFunction(library, "WinHttpSetTimeouts", functions.setTimeouts) &&
        TakeFunction(library, "WinHttpGetIEProxyConfigForCurrentUser", functions.getIEProxyConfigForCurrentUser) &&
        TakeFunction(library, "WinHttpGetProxyForUrl", functions.getProxyForUrl) &&
        TakeFunction(library, "WinHttpGetDefaultProxyConfiguration", functions.getDefaultProxyConfiguration);
    return complete ? &functions : nullptr;
}

}  // namespace

const WinHttpFunctions* WinHttp() {
    static const WinHttpFunctions* const functions = Load();
    return functions;
}

}  // namespace kuvaro
