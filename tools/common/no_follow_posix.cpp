/*
 * The POSIX side of the no-follow calls: a name is opened with O_NOFOLLOW, and the file is then
 * examined, read or changed through its descriptor, so that swapping the name afterwards has no
 * effect. O_NOFOLLOW concerns the last name of a path only; the folders above it are
 * RefuseLinkBelow's matter. NewFile needs Create to succeed first, since its other steps use the
 * descriptor stored there, and Close comes last.
 */
#include "common/no_follow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kuvaro::tools {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kReadBlockBytes = 64 * 1024;
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
// A file's permission bits, apart from its type.
constexpr mode_t kPermissionBits = 07777;

std::string SystemText(int code) { return std::generic_category().message(code); }

// O_NONBLOCK: a FIFO planted under a file's name must not hold the run.
UniqueFd OpenNoFollow(const fs::path& path, int flags) {
    // A link as the last name makes open fail with ELOOP, the code the callers test for. O_CLOEXEC
    // keeps the descriptor from programs started later.
    return UniqueFd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
}

}  // namespace

// lstat describes the link itself, where stat would describe its target.
bool IsLink(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

std::string AddPermissionsNoFollow(const fs::path& file, fs::perms permissions) {
    // Reading is what a file to be made readable allows most often; one its
    // owner can only write is opened for writing, which changes nothing.
    UniqueFd fd = OpenNoFollow(file, O_RDONLY);
    // fchmod asks for ownership, not write access, so a descriptor opened either way will do.
    if (!fd && errno == EACCES) fd = OpenNoFollow(file, O_WRONLY);
    if (!fd) {
        if (errno == ENOENT) return {};
        if (errno == ELOOP) return LinkRefusalText(file);
        return "cannot open " + file.string() + ": " + SystemText(errno);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return "cannot look at " + file.string() + ": " + SystemText(errno);
    if (!S_ISREG(status.st_mode)) return {};
    // Bits are only added: 0600 with 0044 wanted gives 0644.
    const mode_t wanted = (status.st_mode & kPermissionBits) | static_cast<mode_t>(permissions);
    // Without a call to fchmod, a file that has the bits already passes even if another user owns
    // it.
    if (wanted == (status.st_mode & kPermissionBits)) return {};
    if (::fchmod(fd.get(), wanted) != 0)
        return "cannot change the permissions of " + file.string() + ": " + SystemText(errno);
    return {};
}

std::string SetFolderPermissionsNoFollow(const fs::path& folder, fs::perms permissions) {
    const UniqueFd fd = OpenNoFollow(folder, O_RDONLY | O_DIRECTORY);
    if (!fd) {
        // O_DIRECTORY may speak first, for a link to a file.
        const int code = errno;
        if (code == ELOOP || IsLink(folder)) return LinkRefusalText(folder);
        // The lstat in IsLink may have overwritten errno, so the code of the failed open is put
        // back for the message.
        errno = code;
        return "cannot open the folder " + folder.string() + ": " + SystemText(errno);
    }
    if (::fchmod(fd.get(), static_cast<mode_t>(permissions)) != 0)
        return "cannot change the permissions of " + folder.string() + ": " + SystemText(errno);
    return {};
}

std::string MakeFolderNoFollow(const fs::path& folder, fs::perms permissions, bool& created) {
    created = false;
    // mkdir never follows a link at the name: it fails as for any other file.
    if (::mkdir(folder.c_str(), static_cast<mode_t>(permissions)) == 0) {
        // Set before the permissions are, so that the caller learns of the new folder even if that
        // step fails. The step is needed because mkdir's mode is cut by the umask: 0755 under 077
        // would leave 0700.
        created = true;
        return SetFolderPermissionsNoFollow(folder, permissions);
    }
    const int code = errno;
    struct stat status {};
    // Only EEXIST leads to a look at what is there. The message uses the saved code, as lstat may
    // change errno.
    if (code != EEXIST || ::lstat(folder.c_str(), &status) != 0)
        return "cannot create the folder " + folder.string() + ": " + SystemText(code);
    if (S_ISLNK(status.st_mode)) return LinkRefusalText(folder);
    if (!S_ISDIR(status.st_mode))
        return "cannot create the folder " + folder.string() + ": a file of that name is in the way";
    return {};
}

// Only kRead means that `bytes` is the whole file; after kTooLarge or kFailed it may hold the
// blocks read so far.
ReadOutcome ReadFileNoFollow(const fs::path& file, std::size_t limit, std::string& bytes) {
    bytes.clear();
    const UniqueFd fd = OpenNoFollow(file, O_RDONLY);
    if (!fd) {
        if (errno == ENOENT) return ReadOutcome::kMissing;
        return errno == ELOOP ? ReadOutcome::kLink : ReadOutcome::kFailed;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return ReadOutcome::kFailed;
    if (!S_ISREG(status.st_mode)) return ReadOutcome::kNotRegular;
    char block[kReadBlockBytes];
    for (;;) {
        const ssize_t got = ::read(fd.get(), block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return ReadOutcome::kFailed;
        if (got == 0) return ReadOutcome::kRead;
        // Tested before appending, so `bytes` never exceeds the limit, even if the file grows
        // during the read. With a limit of 100, a file of 100 bytes is read and one of 101
        // refused.
        if (bytes.size() + static_cast<std::size_t>(got) > limit) return ReadOutcome::kTooLarge;
        bytes.append(block, static_cast<std::size_t>(got));
    }
}

std::string NewFile::Create(const fs::path& path, bool& taken) {
    // O_EXCL fails on any name that exists, a dangling link included.
    handle_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly));
    taken = !handle_ && errno == EEXIST;
    if (!handle_) return "cannot create " + path.string() + ": " + SystemText(errno);
    path_ = path;
    return {};
}

std::string NewFile::Write(const char* data, std::size_t length) {
    // write may take less than it was given: if 4 of 10 bytes went out, the next round offers the
    // remaining 6.
    while (length > 0) {
        const ssize_t wrote = ::write(handle_.get(), data, length);
        if (wrote < 0 && errno == EINTR) continue;
        // A result of 0 sets no errno, so EIO stands in; it also keeps the loop from turning
        // forever.
        if (wrote <= 0) return "cannot write " + path_.string() + ": " + SystemText(wrote < 0 ? errno : EIO);
        data += wrote;
        length -= static_cast<std::size_t>(wrote);
    }
    return {};
}

std::string NewFile::SetPermissions(fs::perms permissions) {
    // Unlike the mode given to open, this one is not cut by the umask.
    if (::fchmod(handle_.get(), static_cast<mode_t>(permissions) & kPermissionBits) != 0)
        return "cannot set the permissions of " + path_.string() + ": " + SystemText(errno);
    return {};
}

std::string NewFile::Close() {
    // A network file system may report a failed write only here.
    if (::close(handle_.release()) != 0) return "cannot write " + path_.string() + ": " + SystemText(errno);
    return {};
}

}  // namespace kuvaro::tools
