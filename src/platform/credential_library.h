// The Credential Manager's read and write calls, taken from advapi32.dll in the system
// folder when a proxy first asks for a sign-in rather than imported: a start
// that meets no such proxy never reaches for the player's saved passwords.
// Callable from any thread; the library stays loaded until the process ends.
#pragma once

#include <windows.h>
#include <wincred.h>

namespace kuvaro {

struct CredentialFunctions {
    decltype(&::CredReadW) read;
    decltype(&::CredFree) free;
    decltype(&::CredWriteW) write;
};

// Null when the library or one of the functions is missing.
const CredentialFunctions* Credentials();

}  // namespace kuvaro
