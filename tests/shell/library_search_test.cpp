// The search order is process-wide and cannot be set back, so this program
// holds this one test and nothing else.
#include "shell/library_search.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "support/temp_dir.h"

namespace kuvaro {
namespace {

std::string OwnFolder() {
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

bool Loads(const char* name) {
    HMODULE library = ::LoadLibraryA(name);
    if (!library) return false;
    ::FreeLibrary(library);
    return true;
}

// A library of a name the system does not have, placed in the current
// folder, is found there until the current folder is taken out of the search;
// one in the program's own folder is still found afterwards.
TEST(LibrarySearch, CurrentFolderIsNoLongerSearchedOwnFolderStillIs) {
    const std::string built = OwnFolder() + "kuvaro_probe_library.dll";
    ASSERT_NE(::GetFileAttributesA(built.c_str()), INVALID_FILE_ATTRIBUTES) << built;

    test::TempDir dir;
    const std::string planted = dir.File("kuvaro_planted.dll");
    ASSERT_TRUE(::CopyFileA(built.c_str(), planted.c_str(), FALSE));
    char previous[MAX_PATH] = {};
    ::GetCurrentDirectoryA(MAX_PATH, previous);
    ASSERT_TRUE(::SetCurrentDirectoryA(dir.path().string().c_str()));

    EXPECT_TRUE(Loads("kuvaro_planted.dll"));
    RemoveCurrentFolderFromDllSearch();
    EXPECT_FALSE(Loads("kuvaro_planted.dll"));
    EXPECT_TRUE(Loads("kuvaro_probe_library.dll"));
    // The system folders still count.
    EXPECT_TRUE(Loads("version.dll"));

    ::SetCurrentDirectoryA(previous);
}

}  // namespace
}  // namespace kuvaro
