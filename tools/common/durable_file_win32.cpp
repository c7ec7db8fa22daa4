#include "common/durable_file.h"

#include <windows.h>

#include "platform/unique_handle.h"

namespace kuvaro::tools {
namespace {

std::string SyncFile(const std::filesystem::path& file) {
    // FlushFileBuffers needs a handle that may write; the file is closed
    // already, so sharing everything costs nothing.
    const UniqueFile handle(::CreateFileW(file.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (handle && ::FlushFileBuffers(handle.get())) return {};
    return "cannot force the file " + file.string() + " onto the disk (error " + std::to_string(::GetLastError()) +
           ")";
}

// NTFS journals a rename with the folder's other entries; Windows gives a
// program no folder to flush.
std::string SyncFolder(const std::filesystem::path&) { return {}; }

}  // namespace

const DurabilityCalls& SystemDurability() {
    static const DurabilityCalls calls{SyncFile, SyncFolder};
    return calls;
}

}  // namespace kuvaro::tools
