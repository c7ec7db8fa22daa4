// The system's own credential prompt, taken from credui.dll in the system
// folder when a proxy that nothing else signs in to first needs it rather
// than imported: a start that never meets such a proxy never loads it.
// Callable from any thread; the library stays loaded until the process ends.
#pragma once

#include <windows.h>
#include <wincred.h>

namespace kuvaro {

struct CredUiFunctions {
    decltype(&::CredUIPromptForCredentialsW) promptForCredentials;
};

// Null when the library or the function is missing.
const CredUiFunctions* CredUi();

}  // namespace kuvaro
