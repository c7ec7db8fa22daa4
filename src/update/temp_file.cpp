#include "update/temp_file.h"

#include "update/texts.h"

namespace kuvaro {
namespace {
constexpr wchar_t kPrefix[] = L"mj";
// 0 lets the system pick the unique part of the name and create the file.
constexpr UINT kSystemChosenName = 0;
}  // namespace

TempFile::TempFile(const wchar_t* folder) {
    // Wide: the folder is under the player's profile, whose name may lie
    // outside the system code page.
    wchar_t tempFolder[MAX_PATH] = {};
    if (!folder) {
        const DWORD length = ::GetTempPathW(MAX_PATH, tempFolder);
        if (length == 0 || length >= MAX_PATH) {
            failure_ = kNoTempFolderText;
            return;
        }
        folder = tempFolder;
    }
    if (::GetTempFileNameW(folder, kPrefix, kSystemChosenName, path) == 0) {
        path[0] = L'\0';
        failure_ = kNoTempFileText;
    }
}

TempFile::~TempFile() { Remove(); }

void TempFile::Remove() {
    if (path[0] != L'\0' && ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) ::DeleteFileW(path);
    path[0] = L'\0';
}

}  // namespace kuvaro
