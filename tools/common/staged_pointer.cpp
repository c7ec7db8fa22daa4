/*
 * Turns the text of a web root's staged pointer into an address, a parent, a release number and a
 * folder on disk. The result fills in two steps: `present` and `text` once the file is read, the
 * rest only after both checks of the text pass.
 */
#include "common/staged_pointer.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "common/base_address.h"
#include "layout/published_layout.h"
#include "layout/staged_release.h"

namespace kuvaro::tools {
namespace fs = std::filesystem;

fs::path StagedPointerPath(const fs::path& webRoot) { return webRoot / kResourceInfoFolder / kStagedReleaseName; }

fs::path StagedPointerStatementPath(const fs::path& webRoot) {
    return webRoot / kResourceInfoFolder / StatementName(kStagedReleaseName);
}

StagedPointer ReadStagedPointer(const fs::path& webRoot) {
    StagedPointer staged;
    const fs::path path = StagedPointerPath(webRoot);
    // A folder opens like a file and throws on the first read.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return staged;
    std::ifstream in(path, std::ios::binary);
    staged.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    staged.present = true;
    // The iterators read the buffer directly and leave the stream's state alone, so this catches a
    // file that did not open.
    if (!in && !in.eof()) return staged;
    std::string parent;
    std::uint64_t release = 0;
    if (!ReleaseNamedByStagedPointer(staged.text, parent, release) || !CheckBaseAddress(parent).empty())
        return staged;
    staged.address = staged.text.substr(kBaseUrlPrefixBytes);
    staged.parent = parent;
    staged.release = release;
    staged.folder = webRoot;
    // Appending segment by segment keeps the folder below `webRoot`.
    for (const std::string& segment : BasePathSegments(staged.address)) staged.folder /= segment;
    return staged;
}

}  // namespace kuvaro::tools
