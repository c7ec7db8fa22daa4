// Owners for the handles of Windows' security packages (SSPI) and of the
// certificates Schannel hands out: one move-only type per kind, each freed
// exactly once by its own call. The calls are those of the library that
// made the handle (SecurityPackages(), Tls()): a handle exists only where
// that library was loaded to make it.
#pragma once

#ifdef _WIN32

#include <utility>

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <security.h>

#include "platform/sspi_library.h"
#include "platform/tls_library.h"
#include "platform/unique_handle.h"

namespace kuvaro {

// Credentials and security contexts are both a SecHandle, with no "none"
// value of their own: the owner keeps whether it holds one. The kind is a
// type parameter so that a context cannot be passed where credentials are
// meant.
template <typename Traits>
class UniqueSecHandle {
public:
    UniqueSecHandle() noexcept = default;
    UniqueSecHandle(UniqueSecHandle&& other) noexcept : handle_(other.handle_), held_(std::exchange(other.held_, false)) {}
    UniqueSecHandle& operator=(UniqueSecHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = other.handle_;
            held_ = std::exchange(other.held_, false);
        }
        return *this;
    }
    UniqueSecHandle(const UniqueSecHandle&) = delete;
    UniqueSecHandle& operator=(const UniqueSecHandle&) = delete;
    ~UniqueSecHandle() { reset(); }

    bool valid() const noexcept { return held_; }
    // The handle for a call that reads it; null while none is held.
    SecHandle* get() noexcept { return held_ ? &handle_ : nullptr; }
    // Where a call that makes one writes it; the owner then holds it.
    SecHandle* receive() noexcept {
        reset();
        held_ = true;
        return &handle_;
    }
    // For a call that failed after receive(): nothing was made.
    void forget() noexcept { held_ = false; }
    void reset() noexcept {
        if (std::exchange(held_, false)) Traits::Free(&handle_);
    }

private:
    SecHandle handle_ = {};
    bool held_ = false;
};

struct CredentialsTraits {
    static void Free(SecHandle* h) noexcept { SecurityPackages()->FreeCredentialsHandle(h); }
};
struct SecurityContextTraits {
    static void Free(SecHandle* h) noexcept { SecurityPackages()->DeleteSecurityContext(h); }
};
using UniqueCredentials = UniqueSecHandle<CredentialsTraits>;
using UniqueSecurityContext = UniqueSecHandle<SecurityContextTraits>;

// A buffer that a security package allocated for its caller.
struct ContextBufferTraits {
    using Handle = void*;
    static Handle None() noexcept { return nullptr; }
    static void Close(Handle p) noexcept { SecurityPackages()->FreeContextBuffer(p); }
};
struct CertificateTraits {
    using Handle = PCCERT_CONTEXT;
    static Handle None() noexcept { return nullptr; }
    static void Close(Handle c) noexcept { Tls()->freeCertificateContext(c); }
};
struct CertificateChainTraits {
    using Handle = PCCERT_CHAIN_CONTEXT;
    static Handle None() noexcept { return nullptr; }
    static void Close(Handle c) noexcept { Tls()->freeCertificateChain(c); }
};
using UniqueContextBuffer = UniqueResource<ContextBufferTraits>;
using UniqueCertificate = UniqueResource<CertificateTraits>;
using UniqueCertificateChain = UniqueResource<CertificateChainTraits>;

}  // namespace kuvaro

#endif
