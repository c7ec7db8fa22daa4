#include "platform/credui_library.h"

#include "platform/system_library.h"

namespace kuvaro {
namespace {

const CredUiFunctions* Load() {
    // The system folder only: a copy beside the launcher would be handed
    // what the player types.
    HMODULE library = LoadSystemLibrary(L"credui.dll");
    if (library == nullptr) return nullptr;
    static CredUiFunctions functions;
    return TakeFunction(library, "CredUIPromptForCredentialsW", functions.promptForCredentials) ? &functions
                                                                                               : nullptr;
}

}  // namespace

const CredUiFunctions* CredUi() {
    static const CredUiFunctions* const functions = Load();
    return functions;
}

}  // namespace kuvaro
