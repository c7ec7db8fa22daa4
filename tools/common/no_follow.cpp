/*
 * Words the refusal of a link and walks a path from its root downwards, testing each step with
 * IsLink, which each platform supplies.
 */
#include "common/no_follow.h"

namespace kuvaro::tools {
namespace fs = std::filesystem;

std::string LinkRefusalText(const fs::path& link) {
    return link.string() + " is a symbolic link where a file or folder of the tool's own belongs; a link planted "
           "there can name any file on this machine, so the tool follows none and changed nothing through it: "
           "remove the link and run again";
}

std::string RefuseLinkBelow(const fs::path& root, const fs::path& path) {
    // Root /w and path /w/a/b give the names a and b, so /w/a is tested, then /w/a/b.
    const fs::path relative = path.lexically_relative(root);
    fs::path at = root;
    for (const fs::path& name : relative) {
        if (name.empty() || name == ".") continue;
        at /= name;
        if (IsLink(at)) return LinkRefusalText(at);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(at, ec))) break;
    }
    return {};
}

}  // namespace kuvaro::tools
