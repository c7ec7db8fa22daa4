/*
 * Sorts the resource information into a live address, a message or nothing read, and maps such an
 * address to its folder in the web root.
 */
#include "publish/live_release.h"

#include <vector>

#include "common/base_address.h"
#include "layout/published_layout.h"
#include "layout/release_folder.h"
#include "publish/web_root_files.h"

namespace kuvaro::publish {
namespace fs = std::filesystem;

LiveRelease ReadLiveRelease(const fs::path& webRoot) {
    LiveRelease live;
    std::string text;
    if (!ReadSmallFile(webRoot / kResourceInfoFolder / kResourceInfoName, text)) return live;
    live.read = true;
    if (text.compare(0, kBaseUrlPrefixBytes, kBaseUrlPrefix) != 0) {
        live.message = true;
        return live;
    }
    live.address = text.substr(kBaseUrlPrefixBytes);
    if (!ReleaseNamedByResourceInfo(text, live.parent, live.release)) {
        // Both are reset together, so ReleaseUnder sees no half-filled answer; the address itself
        // is kept.
        live.parent.clear();
        live.release = 0;
    }
    return live;
}

fs::path LiveFolderOnDisk(const fs::path& webRoot, const LiveRelease& live) {
    if (live.address.empty() || !tools::CheckBaseAddress(live.address).empty()) return {};
    fs::path folder = webRoot;
    // Segments a and b give webRoot/a/b; an address without segments gives the web root itself.
    for (const std::string& segment : tools::BasePathSegments(live.address)) folder /= segment;
    return folder;
}

}  // namespace kuvaro::publish
