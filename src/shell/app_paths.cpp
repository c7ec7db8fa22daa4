/*
 * Joins path parts in fixed buffers, measuring before it writes so that a result too long is
 * refused whole.
 */
#include "shell/app_paths.h"

#include <cwchar>

namespace kuvaro {

bool EndsWithSeparator(const wchar_t* path) {
    const std::size_t length = std::wcslen(path);
    if (length == 0) return false;
    return path[length - 1] == L'\\' || path[length - 1] == L'/';
}

bool AppendPathPart(wchar_t* path, const wchar_t* name) {
    const std::size_t pathChars = std::wcslen(path);
    const bool separator = pathChars != 0 && !EndsWithSeparator(path);
    const std::size_t nameChars = std::wcslen(name);
    // The last 1 is the terminating zero: a path of 255 characters without a separator takes a
    // name of 3, making exactly 260, but not one of 4.
    if (pathChars + (separator ? 1 : 0) + nameChars + 1 > kPathBufferChars) return false;
    wchar_t* end = path + pathChars;
    if (separator) *end++ = L'\\';
    std::wmemcpy(end, name, nameChars + 1);
    return true;
}

bool JoinPath(wchar_t* out, const wchar_t* folder, const wchar_t* name) {
    // Emptied before the folder is read, so `folder` must not point into `out`; the early return
    // below then leaves it empty too.
    out[0] = L'\0';
    const std::size_t folderChars = std::wcslen(folder);
    if (folderChars + 1 > kPathBufferChars) return false;
    std::wmemcpy(out, folder, folderChars + 1);
    if (AppendPathPart(out, name)) return true;
    out[0] = L'\0';
    return false;
}

}  // namespace kuvaro
