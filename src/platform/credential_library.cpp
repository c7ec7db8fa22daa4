#include "platform/credential_library.h"

#include "platform/system_library.h"

namespace kuvaro {
namespace {

const CredentialFunctions* Load() {
    // The system folder only: no copy beside the launcher is ever handed a
    // password to read.
    HMODULE library = LoadSystemLibrary(L"advapi32.dll");
    if (library == nullptr) return nullptr;
    static CredentialFunctions functions;
    const bool complete =
        TakeFunction(library, "CredReadW", functions.read) && TakeFunction(library, "CredFree", functions.free) &&
        TakeFunction(library, "CredWriteW", functions.write);
    return complete ? &functions : nullptr;
}

}  // namespace

const CredentialFunctions* Credentials() {
    static const CredentialFunctions* const functions = Load();
    return functions;
}

}  // namespace kuvaro
