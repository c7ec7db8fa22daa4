#include "platform/cng_library.h"

#include "platform/system_library.h"

namespace kuvaro {
namespace {

const CngFunctions* Load() {
    HMODULE library = LoadSystemLibrary(L"bcrypt.dll");
    if (library == nullptr) return nullptr;
    static CngFunctions functions;
    const bool complete = TakeFunction(library, "BCryptOpenAlgorithmProvider", functions.openAlgorithmProvider) &&
                          TakeFunction(library, "BCryptCloseAlgorithmProvider", functions.closeAlgorithmProvider) &&
                          TakeFunction(library, "BCryptCreateHash", functions.createHash) &&
                          TakeFunction(library, "BCryptHashData", functions.hashData) &&
                          TakeFunction(library, "BCryptFinishHash", functions.finishHash) &&
                          TakeFunction(library, "BCryptDestroyHash", functions.destroyHash) &&
                          TakeFunction(library, "BCryptImportKeyPair", functions.importKeyPair) &&
                          TakeFunction(library, "BCryptVerifySignature", functions.verifySignature) &&
                          TakeFunction(library, "BCryptDestroyKey", functions.destroyKey);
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
