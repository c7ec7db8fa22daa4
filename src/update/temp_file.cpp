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
    // The system writes the name into a buffer of MAX_PATH characters,
    // whatever the folder's length.
    wchar_t name[MAX_PATH] = {};
    if (::GetTempFileNameW(folder, kPrefix, kSystemChosenName, name) == 0) {
        failure_ = kNoTempFileText;
        return;
    }
    path_ = name;
}

TempFile::~TempFile() { Remove(); }

void TempFile::Remove() {
    if (!path_.empty() && ::GetFileAttributesW(path_.c_str()) != INVALID_FILE_ATTRIBUTES) ::DeleteFileW(path_.c_str());
    path_.clear();
}

}  // namespace kuvaro
