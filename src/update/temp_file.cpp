#include "update/temp_file.h"

namespace kuvaro {
namespace {
constexpr char kPrefix[] = "mj";
// 0 lets the system pick the unique part of the name and create the file.
constexpr UINT kSystemChosenName = 0;
}  // namespace

TempFile::TempFile(const char* folder) {
    char tempFolder[MAX_PATH] = {};
    if (!folder) {
        const DWORD length = ::GetTempPathA(MAX_PATH, tempFolder);
        if (length == 0 || length >= MAX_PATH) {
            failure_ = "GetTempPath failed";
            return;
        }
        folder = tempFolder;
    }
    if (::GetTempFileNameA(folder, kPrefix, kSystemChosenName, path) == 0) {
        path[0] = '\0';
        failure_ = "GetTempFileName failed";
    }
}

TempFile::~TempFile() { Remove(); }

void TempFile::Remove() {
    if (path[0] != '\0' && ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) ::DeleteFileA(path);
    path[0] = '\0';
}

}  // namespace kuvaro
