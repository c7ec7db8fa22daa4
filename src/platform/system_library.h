// Libraries the launcher loads when a feature first needs them instead of
// importing them, so a start that never uses the feature never pays for the
// library's load.
#pragma once

#ifdef _WIN32

#include <windows.h>

namespace kuvaro {

// `name` from the system folder only: a copy beside the launcher or in the
// current folder must never be the one that checks signatures or
// certificates. Null when it cannot be loaded. The library stays loaded
// until the process ends.
inline HMODULE LoadSystemLibrary(const wchar_t* name) {
    return ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Sets `function` to `library`'s export `name`; false when it has none.
template <typename Function>
bool TakeFunction(HMODULE library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
    return function != nullptr;
}

}  // namespace kuvaro

#endif
