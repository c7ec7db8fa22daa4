#include "common/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/unique_fd.h"

namespace kuvaro::tools {
namespace {

std::string Sync(const std::filesystem::path& path, int flags, const char* what) {
    const UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
    if (fd && ::fsync(fd.get()) == 0) return {};
    // errno comes from whichever of open and fsync failed; without a descriptor fsync is not
    // tried.
    return std::string("cannot force ") + what + " " + path.string() + " onto the disk: " +
           std::generic_category().message(errno);
}

// The file's name itself: a link swapped in for it names someone else's
// file. A folder may well be a link: the web root or the key's folder, as
// the operator gave them.
std::string SyncFile(const std::filesystem::path& file) {
    return Sync(file, O_RDONLY | O_NOFOLLOW, "the file");
}

// O_DIRECTORY makes the open fail when the path is no folder.
std::string SyncFolder(const std::filesystem::path& folder) {
    return Sync(folder, O_RDONLY | O_DIRECTORY, "the folder");
}

}  // namespace

const DurabilityCalls& SystemDurability() {
    static const DurabilityCalls calls{SyncFile, SyncFolder};
    return calls;
}

}  // namespace kuvaro::tools
