// Move-only owners for the operating system's handles: one type per kind of
// handle, each with its own "none" value, closed exactly once.
#pragma once

#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#endif

namespace kuvaro {

template <typename Traits>
class UniqueResource {
public:
    using Handle = typename Traits::Handle;

    UniqueResource() noexcept : handle_(Traits::None()) {}
    explicit UniqueResource(Handle handle) noexcept : handle_(handle) {}
    UniqueResource(UniqueResource&& other) noexcept : handle_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { reset(); }

    Handle get() const noexcept { return handle_; }
    bool valid() const noexcept { return handle_ != Traits::None(); }
    explicit operator bool() const noexcept { return valid(); }

    Handle release() noexcept { return std::exchange(handle_, Traits::None()); }
    void reset(Handle handle = Traits::None()) noexcept {
        Handle old = std::exchange(handle_, handle);
        if (old != Traits::None()) Traits::Close(old);
    }

private:
    Handle handle_;
};

#ifdef _WIN32

// CreateFile reports failure as INVALID_HANDLE_VALUE, not null.
struct FileHandleTraits {
    using Handle = HANDLE;
    static Handle None() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(Handle h) noexcept { ::CloseHandle(h); }
};

// Kernel objects report failure as null. Each kind gets traits of its own,
// so that an owner of one kind cannot be passed where another is meant.
struct KernelHandleTraits {
    using Handle = HANDLE;
    static Handle None() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { ::CloseHandle(h); }
};
struct EventTraits : KernelHandleTraits {};
struct MutexTraits : KernelHandleTraits {};
struct ThreadTraits : KernelHandleTraits {};
struct ProcessTraits : KernelHandleTraits {};

// A folder search (FindFirstFile) is ended with FindClose, not CloseHandle.
struct FindHandleTraits {
    using Handle = HANDLE;
    static Handle None() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(Handle h) noexcept { ::FindClose(h); }
};

struct SocketTraits {
    using Handle = SOCKET;
    static Handle None() noexcept { return INVALID_SOCKET; }
    static void Close(Handle s) noexcept { ::closesocket(s); }
};

using UniqueFile = UniqueResource<FileHandleTraits>;
using UniqueEvent = UniqueResource<EventTraits>;
using UniqueMutex = UniqueResource<MutexTraits>;
using UniqueThread = UniqueResource<ThreadTraits>;
using UniqueProcess = UniqueResource<ProcessTraits>;
using UniqueSocket = UniqueResource<SocketTraits>;
using UniqueFind = UniqueResource<FindHandleTraits>;

#endif

}  // namespace kuvaro
