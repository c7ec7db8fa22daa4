// The CNG functions the launcher uses, taken from bcrypt.dll when first
// needed rather than imported: a launcher built without release keys never
// loads the library, so its process is the same as before signing existed.
// Callable from any thread; the library stays loaded until the process ends.
#pragma once

#include <windows.h>
#include <bcrypt.h>

namespace kuvaro {

struct CngFunctions {
    decltype(&::BCryptOpenAlgorithmProvider) openAlgorithmProvider;
    decltype(&::BCryptCloseAlgorithmProvider) closeAlgorithmProvider;
    decltype(&::BCryptCreateHash) createHash;
    decltype(&::BCryptHashData) hashData;
    decltype(&::BCryptFinishHash) finishHash;
    decltype(&::BCryptDestroyHash) destroyHash;
    decltype(&::BCryptImportKeyPair) importKeyPair;
    decltype(&::BCryptVerifySignature) verifySignature;
    decltype(&::BCryptDestroyKey) destroyKey;
};

// Loads bcrypt.dll from the system folder once. Null when it or one of the
// functions is missing; every check then fails, which refuses the file.
const CngFunctions* Cng();

}  // namespace kuvaro
