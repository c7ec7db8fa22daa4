#include "shell/library_search.h"

#include <windows.h>

namespace kuvaro {
namespace {

#ifndef LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
constexpr DWORD LOAD_LIBRARY_SEARCH_DEFAULT_DIRS = 0x00001000;
#endif

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

}  // namespace

void RemoveCurrentFolderFromDllSearch() {
    // Windows 8 and later (and 7 with its loader update) drop the current
    // folder properly; SetDllDirectory("") is the fallback for older
    // loaders. Looked up at run time so the program still starts on a
    // Windows 7 without the update.
    auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
    if (!setDefault || !setDefault(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) ::SetDllDirectoryW(L"");
}

}  // namespace kuvaro
