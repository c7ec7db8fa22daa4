// The system's last error, for code that must return a failure's cause.
#pragma once

#include <cstdint>

#include <windows.h>

namespace kuvaro {

// GetLastError, or `fallback` where a call failed without setting it. Call it
// right after the failing call, before anything else can change the value.
inline std::uint32_t LastErrorOr(std::uint32_t fallback) {
    const DWORD code = ::GetLastError();
    return code != ERROR_SUCCESS ? static_cast<std::uint32_t>(code) : fallback;
}

}  // namespace kuvaro
