// Writing a file that readers only ever see whole: the bytes go to a
// temporary name beside the target, reach the disk, and are renamed over it
// at the end, and the rename reaches the disk too.
#pragma once

#include <filesystem>
#include <string>

#include "common/durable_file.h"
#include "common/no_follow.h"

namespace kuvaro::tools {

class AtomicFileWriter {
public:
    // Makes a new temporary file in the target's folder (which must exist),
    // under a name nobody holds, a link included.
    // Check ok() before writing; error() then says why it failed.
    explicit AtomicFileWriter(std::filesystem::path target,
                              const DurabilityCalls& durability = SystemDurability());
    // Removes the temporary file unless Commit succeeded.
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::filesystem::path& temporaryPath() const { return temporary_; }

    // Appends bytes; a failure is remembered and reported by ok() and Commit.
    void Write(const char* data, std::size_t length);
    // The mode the file gets before it appears under the target's name,
    // instead of what the process's umask left it.
    void SetPermissions(std::filesystem::perms permissions) { permissions_ = permissions; }
    // Closes the temporary file, forces it onto the disk and renames it
    // over the target, then forces the folder's entry onto the disk. Returns
    // false (with error() set) if anything failed: before the rename the
    // target is left as it was; a folder that could not be forced has the
    // new file, which a crash may still undo.
    bool Commit();

private:
    std::filesystem::path target_;
    const DurabilityCalls& durability_;
    std::filesystem::path temporary_;
    NewFile file_;
    std::string error_;
    bool committed_ = false;
    std::filesystem::perms permissions_ = std::filesystem::perms::unknown;
};

// The whole of `bytes` into `target`, through an AtomicFileWriter. Returns an
// empty string on success, otherwise the reason.
std::string WriteFileAtomically(const std::filesystem::path& target, const std::string& bytes,
                                std::filesystem::perms permissions = std::filesystem::perms::unknown);

}  // namespace kuvaro::tools
