#include "http/proxy_sign_in_sspi.h"

#include "diag/trace.h"
#include "platform/sspi_library.h"

namespace kuvaro {
namespace {

// A sign-in token is written once into a request and then dropped; the
// package allocates it at the size it needs.
constexpr ULONG kContextFlags = ISC_REQ_ALLOCATE_MEMORY;

unsigned long Hex(SECURITY_STATUS status) { return static_cast<unsigned long>(status); }

}  // namespace

bool SspiSignIn::Start(const std::string& scheme, const std::string& host, const std::wstring* user,
                       const std::wstring* password) {
    context_.reset();
    credentials_.reset();
    const SecurityFunctionTableW* sspi = SecurityPackages();
    if (!sspi) return false;
    // The name a Kerberos ticket is asked for; NTLM ignores it.
    target_ = L"HTTP/" + std::wstring(host.begin(), host.end());
    SEC_WINNT_AUTH_IDENTITY_W identity = {};
    std::wstring name, domain;
    if (user) {
        const std::size_t slash = user->find(L'\\');
        name = slash == std::wstring::npos ? *user : user->substr(slash + 1);
        if (slash != std::wstring::npos) domain = user->substr(0, slash);
        identity.User = reinterpret_cast<unsigned short*>(&name[0]);
        identity.UserLength = static_cast<unsigned long>(name.size());
        identity.Domain = reinterpret_cast<unsigned short*>(domain.empty() ? nullptr : &domain[0]);
        identity.DomainLength = static_cast<unsigned long>(domain.size());
        identity.Password = reinterpret_cast<unsigned short*>(const_cast<wchar_t*>(password->c_str()));
        identity.PasswordLength = static_cast<unsigned long>(password->size());
        identity.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
    }
    // The scheme names the package: "Negotiate" and "NTLM" are both.
    std::wstring package(scheme.begin(), scheme.end());
    TimeStamp expiry = {};
    const SECURITY_STATUS status =
        sspi->AcquireCredentialsHandleW(nullptr, &package[0], SECPKG_CRED_OUTBOUND, nullptr,
                                        user ? &identity : nullptr, nullptr, nullptr, credentials_.receive(), &expiry);
    if (status == SEC_E_OK) return true;
    credentials_.forget();
    Trace("proxy sign-in: no %s credentials (%s), error=0x%08lx", scheme.c_str(), user ? "saved" : "own logon",
          Hex(status));
    return false;
}

bool SspiSignIn::Next(const std::string& challenge, std::string& token, bool& more) {
    const SecurityFunctionTableW* sspi = SecurityPackages();
    if (!sspi || !credentials_.valid()) return false;
    std::string received = challenge;
    SecBuffer input = {static_cast<unsigned long>(received.size()), SECBUFFER_TOKEN,
                       received.empty() ? nullptr : &received[0]};
    SecBufferDesc inputs = {SECBUFFER_VERSION, 1, &input};
    SecBuffer output = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outputs = {SECBUFFER_VERSION, 1, &output};
    ULONG attributes = 0;
    TimeStamp expiry = {};
    const bool first = !context_.valid();
    SecHandle* context = first ? context_.receive() : context_.get();
    const SECURITY_STATUS status = sspi->InitializeSecurityContextW(
        credentials_.get(), first ? nullptr : context, &target_[0], kContextFlags, 0, SECURITY_NATIVE_DREP,
        first ? nullptr : &inputs, 0, context, &outputs, &attributes, &expiry);
    UniqueContextBuffer made(output.pvBuffer);
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
        if (first) context_.forget();
        Trace("proxy sign-in: leg refused, error=0x%08lx", Hex(status));
        return false;
    }
    token.assign(static_cast<const char*>(output.pvBuffer), output.cbBuffer);
    more = status == SEC_I_CONTINUE_NEEDED;
    // A last leg with nothing to send is a sign-in the proxy has already
    // taken; there is no request to make of it.
    return !token.empty();
}

}  // namespace kuvaro
