// The functions of the TLS channel, taken from secur32.dll (Schannel through
// SSPI) and crypt32.dll (the certificate checks) when the first https://
// exchange needs them rather than imported: loading the two costs a start
// under Wine as much as the rest of the launcher's own start, and a service
// reached over plain HTTP never uses them.
// Callable from any thread; the libraries stay loaded until the process ends.
#pragma once

#ifdef _WIN32

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <security.h>

namespace kuvaro {

struct TlsFunctions {
    // SSPI's own table: AcquireCredentialsHandleW, InitializeSecurityContextW,
    // QueryContextAttributesW, EncryptMessage, DecryptMessage and the frees.
    const SecurityFunctionTableW* sspi;
    decltype(&::CertGetCertificateChain) getCertificateChain;
    decltype(&::CertVerifyCertificateChainPolicy) verifyCertificateChainPolicy;
    decltype(&::CertFreeCertificateChain) freeCertificateChain;
    decltype(&::CertFreeCertificateContext) freeCertificateContext;
};

// Loads both libraries from the system folder once. Null when either, or one
// of the functions, is missing; the TLS channel then refuses to open.
const TlsFunctions* Tls();

}  // namespace kuvaro

#endif
