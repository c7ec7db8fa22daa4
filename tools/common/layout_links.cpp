/*
 * Collects the links that stand where the tool keeps its own files under a web root, and turns the
 * first of them into a refusal. The search covers the lock file, the resource information's
 * folder, and the folders of both the address given and the one the published information names.
 * Below the web root, a folder that is itself a link is listed but not entered. Nothing on the
 * disk is changed.
 */
#include "common/layout_links.h"

#include <algorithm>
#include <system_error>

#include "common/base_address.h"
#include "common/leftovers.h"
#include "common/lock_wait.h"
#include "common/no_follow.h"
#include "layout/published_layout.h"
#include "layout/release_folder.h"
#include "layout/staged_release.h"

namespace kuvaro::tools {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxResourceInfoBytes = 64 * 1024;

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A name the tool writes beside the program files: NAME.md5, .gz, .sig,
// NAME.from-....kpatch, and their temporary files.
bool ProgramFilesName(const std::string& name) {
    if (IsTemporaryName(name)) return true;
    // The added "." limits the match to companions: for a file X, "X.md5" counts, but X itself and
    // "X2" do not.
    for (const ProgramFile& file : kProgramFiles)
        if (StartsWith(name, std::string(file.name) + ".")) return true;
    return StartsWith(name, std::string(kLauncherFileName) + ".");
}

void AddIfLink(const fs::path& path, std::vector<fs::path>& links) {
    if (IsLink(path)) links.push_back(path);
}

// Every entry of `folder` (itself no link) for which `ours` holds.
template <typename Ours>
void LinksIn(const fs::path& folder, Ours ours, std::vector<fs::path>& links) {
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing; the walk just ends
    // with what it has found.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (ours(it->path().filename().string())) AddIfLink(it->path(), links);
}

// The base folder at `address`, or the folder above the release folder it
// names, so that the release folders beside it are looked over too.
void LinksOfBaseAddress(const fs::path& webRoot, const std::string& address, std::vector<fs::path>& links) {
    // BasePathSegments needs an accepted address, and the check also rules out ".." segments that
    // would lead out of the web root.
    if (!CheckBaseAddress(address).empty()) return;
    std::string folderAddress = address, parent;
    std::uint64_t release = 0;
    if (SplitReleaseAddress(address, parent, release) && CheckBaseAddress(parent).empty()) folderAddress = parent;
    fs::path folder = webRoot;
    for (const std::string& segment : BasePathSegments(folderAddress)) {
        folder /= segment;
        if (IsLink(folder)) {
            links.push_back(folder);
            return;
        }
    }
    LinksIn(folder, ProgramFilesName, links);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::uint64_t number = 0;
        if (!ParseReleaseFolderName(it->path().filename().string(), number)) continue;
        // This has to come before is_directory, which follows links and would let the search into
        // the link's target.
        if (IsLink(it->path())) {
            links.push_back(it->path());
            continue;
        }
        std::error_code entryError;
        if (it->is_directory(entryError)) LinksIn(it->path(), [](const std::string&) { return true; }, links);
    }
}

}  // namespace

std::vector<fs::path> FindLayoutLinks(const fs::path& webRoot, const std::string& baseAddress) {
    std::vector<fs::path> links;
    AddIfLink(webRoot / kWebRootLockName, links);
    const fs::path infoFolder = webRoot / kResourceInfoFolder;
    std::string named;
    if (IsLink(infoFolder)) {
        links.push_back(infoFolder);
    } else {
        LinksIn(infoFolder,
                [](const std::string& name) {
                    // Without an added ".", the prefix takes in the file itself as well as its
                    // temporary names.
                    return StartsWith(name, kResourceInfoName) || StartsWith(name, kStagedReleaseName);
                },
                links);
        std::string text;
        if (ReadFileNoFollow(infoFolder / kResourceInfoName, kMaxResourceInfoBytes, text) == ReadOutcome::kRead &&
            StartsWith(text, kBaseUrlPrefix))
            named = text.substr(kBaseUrlPrefixBytes);
    }
    if (!baseAddress.empty()) LinksOfBaseAddress(webRoot, baseAddress, links);
    if (!named.empty() && named != baseAddress) LinksOfBaseAddress(webRoot, named, links);
    // Two addresses can share a parent folder and so report the same link twice. unique drops only
    // neighbours, so the sort must come first; it also makes the link that RefuseLayoutLinks names
    // independent of directory order.
    std::sort(links.begin(), links.end());
    links.erase(std::unique(links.begin(), links.end()), links.end());
    return links;
}

std::string RefuseLayoutLinks(const fs::path& webRoot, const std::string& baseAddress) {
    const std::vector<fs::path> links = FindLayoutLinks(webRoot, baseAddress);
    return links.empty() ? std::string() : LinkRefusalText(links.front());
}

}  // namespace kuvaro::tools
