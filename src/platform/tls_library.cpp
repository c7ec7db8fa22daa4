#include "platform/tls_library.h"

#include "platform/sspi_library.h"
#include "platform/system_library.h"

namespace kuvaro {
namespace {

// A table that lacks any call the channel makes is as good as none: the
// channel never checks an entry before calling it.
bool Complete(const SecurityFunctionTableW* table) {
    return table != nullptr && table->QueryContextAttributesW && table->EncryptMessage && table->DecryptMessage;
}

const TlsFunctions* Load() {
    const SecurityFunctionTableW* security = SecurityPackages();
    HMODULE certificates = LoadSystemLibrary(L"crypt32.dll");
    if (security == nullptr || certificates == nullptr) return nullptr;
    static TlsFunctions functions;
    functions.sspi = security;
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
