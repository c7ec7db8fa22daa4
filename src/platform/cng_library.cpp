/*
 * Fills one table of function pointers from the system's bcrypt.dll and hands out its address.
 * Loading happens on the first request, and every later one gets the same answer.
 */
#include "platform/cng_library.h"

namespace kuvaro {
namespace {

template <typename Function>
bool Take(HMODULE library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
    return function != nullptr;
}

const CngFunctions* Load() {
    // The system folder only: a bcrypt.dll beside the launcher or in the
    // current folder must never be the one that checks signatures.
    HMODULE library = ::LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return nullptr;
    // Static because callers keep using the table after this returns. The library is never freed,
    // which keeps the pointers in it valid.
    static CngFunctions functions;
    // The chain stops at the first name not found and leaves the later pointers null, so an
    // incomplete table is never handed out.
    const bool complete = Take(library, "BCryptOpenAlgorithmProvider", functions.openAlgorithmProvider) &&
                          Take(library, "BCryptCloseAlgorithmProvider", functions.closeAlgorithmProvider) &&
                          Take(library, "BCryptCreateHash", functions.createHash) &&
                          Take(library, "BCryptHashData", functions.hashData) &&
                          Take(library, "BCryptFinishHash", functions.finishHash) &&
                          Take(library, "BCryptDestroyHash", functions.destroyHash) &&
                          Take(library, "BCryptImportKeyPair", functions.importKeyPair) &&
                          Take(library, "BCryptVerifySignature", functions.verifySignature) &&
                          Take(library, "BCryptDestroyKey", functions.destroyKey);
    return complete ? &functions : nullptr;
}

}  // namespace

const CngFunctions* Cng() {
    // The language runs this initialisation once even when threads arrive together. A null result
    // is kept too, so a failed load is not tried again.
    static const CngFunctions* const functions = Load();
    return functions;
}

}  // namespace kuvaro
