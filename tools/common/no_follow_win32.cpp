/*
 * The Windows side of the no-follow calls. Opening a link succeeds here and yields a handle to the
 * link itself, so ReadFileNoFollow has to examine the attributes before it reads, where POSIX
 * would have failed at the open. The permission arguments have no effect; the functions that take
 * them for an existing name only refuse links. NewFile needs a successful Create before Write, and
 * Close ends its use.
 */
#include "common/no_follow.h"

#include <windows.h>

namespace kuvaro::tools {
namespace fs = std::filesystem;
namespace {

constexpr DWORD kReadBlockBytes = 64 * 1024;

std::string ErrorText(DWORD error) { return "error " + std::to_string(error); }

// The name itself, never what a reparse point at it leads to.
HANDLE OpenNoFollow(const fs::path& path, DWORD access, DWORD flags = 0) {
    // All three kinds of sharing are granted, so this handle does not keep other programs from
    // reading, writing or deleting the file.
    return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr);
}

bool Attributes(HANDLE handle, DWORD& attributes) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) return false;
    attributes = information.dwFileAttributes;
    return true;
}

// The first code means the name is absent from its folder, the second that a folder on the way is.
bool Missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

bool IsLink(const fs::path& path) {
    // The attributes are those of the link, not of its target. A failed query, as for a name that
    // is not there, counts as no link.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Windows keeps no read permissions for others in a file's mode: the web
// server reads what the folder's access list lets it, so only a link is
// refused here.
std::string AddPermissionsNoFollow(const fs::path& file, fs::perms) {
    return IsLink(file) ? LinkRefusalText(file) : std::string();
}

std::string SetFolderPermissionsNoFollow(const fs::path& folder, fs::perms) {
    return IsLink(folder) ? LinkRefusalText(folder) : std::string();
}

std::string MakeFolderNoFollow(const fs::path& folder, fs::perms, bool& created) {
    created = false;
    if (::CreateDirectoryW(folder.c_str(), nullptr)) {
        created = true;
        return {};
    }
    // Taken before the next call, which may overwrite it.
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (error != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES)
        return "cannot create the folder " + folder.string() + ": " + ErrorText(error);
    // The link test must precede the folder test: a junction carries the directory attribute too
    // and would pass for a plain folder.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return LinkRefusalText(folder);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return "cannot create the folder " + folder.string() + ": a file of that name is in the way";
    return {};
}

ReadOutcome ReadFileNoFollow(const fs::path& file, std::size_t limit, std::string& bytes) {
    bytes.clear();
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS; without it a folder would
    // end as kFailed instead of kNotRegular.
    const UniqueFile handle(OpenNoFollow(file, GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS));
    if (!handle) return Missing(::GetLastError()) ? ReadOutcome::kMissing : ReadOutcome::kFailed;
    DWORD attributes = 0;
    if (!Attributes(handle.get(), attributes)) return ReadOutcome::kFailed;
    // A link to a folder has both attributes, and kLink is the answer for it.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ReadOutcome::kLink;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ReadOutcome::kNotRegular;
    std::string block(kReadBlockBytes, '\0');
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(handle.get(), &block[0], kReadBlockBytes, &got, nullptr)) return ReadOutcome::kFailed;
        if (got == 0) return ReadOutcome::kRead;
        // Checked before the append, so `bytes` stays within the limit; exactly `limit` bytes are
        // still accepted.
        if (bytes.size() + got > limit) return ReadOutcome::kTooLarge;
        bytes.append(block.data(), got);
    }
}

// FILE_SHARE_WRITE is left out: while the handle is open, others may read or delete the file but
// not open it for writing.
std::string NewFile::Create(const fs::path& path, bool& taken) {
    // CREATE_NEW fails on any name that exists; with the reparse point
    // opened as itself, a dangling link exists too.
    handle_.reset(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const DWORD error = ::GetLastError();
    taken = !handle_ && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
    if (!handle_) return "cannot create " + path.string() + ": " + ErrorText(error);
    path_ = path;
    return {};
}

std::string NewFile::Write(const char* data, std::size_t length) {
    while (length > 0) {
        // WriteFile takes a 32-bit length, which a size_t may exceed. 150,000 bytes go out as
        // 65,536, 65,536 and 18,928.
        const DWORD chunk = length > kReadBlockBytes ? kReadBlockBytes : static_cast<DWORD>(length);
        DWORD wrote = 0;
        if (!::WriteFile(handle_.get(), data, chunk, &wrote, nullptr) || wrote == 0)
            return "cannot write " + path_.string() + ": " + ErrorText(::GetLastError());
        data += wrote;
        length -= wrote;
    }
    return {};
}

// The only permission a Windows file's attributes hold is the owner's
// write; what the tool publishes keeps it.
std::string NewFile::SetPermissions(fs::perms) { return {}; }

std::string NewFile::Close() {
    handle_.reset();
    return {};
}

}  // namespace kuvaro::tools
