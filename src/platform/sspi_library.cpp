#include "platform/sspi_library.h"

#include "platform/system_library.h"

namespace kuvaro {
namespace {

const SecurityFunctionTableW* Load() {
    HMODULE security = LoadSystemLibrary(L"secur32.dll");
    if (security == nullptr) return nullptr;
    INIT_SECURITY_INTERFACE_W initSecurityInterface = nullptr;
    if (!TakeFunction(security, SECURITY_ENTRYPOINT_ANSIW, initSecurityInterface)) return nullptr;
    const SecurityFunctionTableW* table = initSecurityInterface();
    const bool complete = table != nullptr && table->AcquireCredentialsHandleW && table->FreeCredentialsHandle &&
                          table->InitializeSecurityContextW && table->DeleteSecurityContext &&
                          table->FreeContextBuffer;
    return complete ? table : nullptr;
}

}  // namespace

const SecurityFunctionTableW* SecurityPackages() {
    static const SecurityFunctionTableW* const table = Load();
    return table;
}

}  // namespace kuvaro
