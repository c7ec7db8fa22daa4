#include "platform/tls_library.h"

#include "platform/system_library.h"

namespace kuvaro {
namespace {

// A table that lacks any call the channel makes is as good as none: the
// channel never checks an entry before calling it.
bool Complete(const SecurityFunctionTableW* table) {
    return table != nullptr && table->AcquireCredentialsHandleW && table->FreeCredentialsHandle &&
           table->InitializeSecurityContextW && table->DeleteSecurityContext && table->QueryContextAttributesW &&
           table->EncryptMessage && table->DecryptMessage && table->FreeContextBuffer;
}

const TlsFunctions* Load() {
    HMODULE security = LoadSystemLibrary(L"secur32.dll");
    HMODULE certificates = LoadSystemLibrary(L"crypt32.dll");
    if (security == nullptr || certificates == nullptr) return nullptr;
    INIT_SECURITY_INTERFACE_W initSecurityInterface = nullptr;
    if (!TakeFunction(security, SECURITY_ENTRYPOINT_ANSIW, initSecurityInterface)) return nullptr;
    static TlsFunctions functions;
    functions.sspi = initSecurityInterface();
    const bool complete =
        Complete(functions.sspi) &&
        TakeFunction(certificates, "CertGetCertificateChain", functions.getCertificateChain) &&
        TakeFunction(certificates, "CertVerifyCertificateChainPolicy", functions.verifyCertificateChainPolicy) &&
        TakeFunction(certificates, "CertFreeCertificateChain", functions.freeCertificateChain) &&
        TakeFunction(certificates, "CertFreeCertificateContext", functions.freeCertificateContext);
    return complete ? &functions : nullptr;
}

}  // namespace

const TlsFunctions* Tls() {
    static const TlsFunctions* const functions = Load();
    return functions;
}

}  // namespace kuvaro
