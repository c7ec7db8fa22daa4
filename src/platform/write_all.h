// One write of a whole piece to a file, as the C library's writes make it.
#pragma once

#include <cstddef>

#include <windows.h>

namespace kuvaro {

// Writes all `size` bytes of `data` at the file's position. A file system
// that is nearly full may take part of a write and report success; the
// write of the rest then fails with the cause (a full disk). False when a
// write failed or took nothing; GetLastError then holds the cause, or 0
// where the system gave none.
inline bool WriteAll(HANDLE file, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; done < size;) {
        DWORD written = 0;
        if (!::WriteFile(file, bytes + done, static_cast<DWORD>(size - done), &written, nullptr)) return false;
        if (written == 0) {
            ::SetLastError(ERROR_SUCCESS);
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace kuvaro
