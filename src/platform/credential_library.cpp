#include "platform/credential_library.h"

namespace kuvaro {
namespace {

template <typename Function>
bool Take(HMODULE library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
    return function != nullptr;
}

const CredentialFunctions* Load() {
    // The system folder only: no copy beside the launcher is ever handed a
    // password to read.
    HMODULE library = ::LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return nullptr;
    static CredentialFunctions functions;
    const bool complete = Take(library, "CredReadW", functions.read) && Take(library, "CredFree", functions.free);
    return complete ? &functions : nullptr;
}

}  // namespace

const CredentialFunctions* Credentials() {
    static const CredentialFunctions* const functions = Load();
    return functions;
}

}  // namespace kuvaro
