/*
 * Any group or other permission bit in the file's mode gives true, so 0640 does and 0600 does not;
 * a failing stat gives false.
 */
#include "common/key_file.h"

#include <sys/stat.h>

namespace kuvaro::tools {
namespace {

constexpr mode_t kOthersMask = S_IRWXG | S_IRWXO;

}  // namespace

bool ReadableByOthers(const std::filesystem::path& file) {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 && (status.st_mode & kOthersMask) != 0;
}

}  // namespace kuvaro::tools
