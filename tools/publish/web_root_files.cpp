/*
 * Reads and writes the files and folders of a web root, turning the problem texts of the common
 * helpers into a Failure with an exit code. Web root files are read and changed through the
 * no-follow helpers, whereas ReadInputFile follows links because its file is the operator's own.
 * New content goes through WriteFileAtomically with kPublishedFile permissions. Content that is
 * already right only has its permissions mended, which is how PublishSmallFile ends up in
 * KeepReadable.
 */
#include "publish/web_root_files.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "common/atomic_file.h"
#include "common/layout_links.h"
#include "common/no_follow.h"
#include "common/published_file.h"

namespace kuvaro::publish {
namespace fs = std::filesystem;
using namespace kuvaro::tools;

Failure Fail(int exitCode, std::string message) { return Failure{exitCode, std::move(message)}; }

// A link, a missing file and a failed read all come back as the same false; callers that must tell
// a link apart use ReadFileNoFollow themselves, as CopyPublishedFile does.
bool ReadSmallFile(const fs::path& path, std::string& bytes) {
    return ReadFileNoFollow(path, kMaxWholeProgramFileBytes, bytes) == ReadOutcome::kRead;
}

bool ReadInputFile(const fs::path& path, std::string& bytes) {
    // A folder opens like a file here and then throws on the first read.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reaching the end of the file is normal here, so only `bad`, a real read error, counts as
    // failure.
    return !in.bad();
}

Failure RefuseLinksInWebRoot(const fs::path& webRoot, const std::string& baseAddress) {
    if (std::string problem = RefuseLayoutLinks(webRoot, baseAddress); !problem.empty())
        return Fail(kExitOutput, problem);
    return {};
}

Failure MakeFolderReadable(const fs::path& folder) {
    if (std::string problem = SetFolderPermissionsNoFollow(folder, kPublishedFolder); !problem.empty())
        return Fail(kExitOutput, "cannot make the folder " + folder.string() + " readable by the web server: " +
                                     problem);
    return {};
}

Failure EnsureFolder(const fs::path& folder, bool dryRun) {
    std::error_code ec;
    if (dryRun) return {};
    std::vector<fs::path> missing;
    // A link of the name counts as there, so that it is refused below
    // instead of made into a folder wherever it leads.
    for (fs::path at = folder; !at.empty() && !fs::exists(fs::symlink_status(at, ec)) && !IsLink(at);
         at = at.parent_path()) {
        missing.push_back(at);
        // The root is its own parent, so without this stop the loop would never end if even the
        // root were not found.
        if (at == at.parent_path()) break;
    }
    // The list runs from the deepest folder upwards, so it is walked backwards: for a/b/c with
    // only a present it holds a/b/c, a/b, and a/b has to be made first.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        bool created = false;
        if (std::string problem = MakeFolderNoFollow(*it, kPublishedFolder, created); !problem.empty())
            return Fail(kExitOutput, problem);
    }
    if (!fs::is_directory(folder, ec))
        return Fail(kExitOutput, "cannot create the folder " + folder.string() + ": a file of that name is in the way");
    return {};
}

Failure KeepReadable(const fs::path& file, bool dryRun) {
    if (dryRun) return {};
    // Only read bits are added; whatever other bits the file has are not part of this request.
    constexpr fs::perms kReadableByAll = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    // Through the file's own handle: a link planted under a published name
    // must not make the file it names (a private key) readable to the web
    // server.
    if (std::string problem = AddPermissionsNoFollow(file, kReadableByAll); !problem.empty())
        return Fail(kExitOutput, problem);
    return {};
}

Failure KeepFolderReadable(const fs::path& folder, bool dryRun) {
    std::error_code ec;
    if (dryRun) return {};
    // Goes one level deep: subfolders are passed over, and the first link or failure ends the
    // walk, with files already handled staying readable.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (IsLink(it->path())) return Fail(kExitOutput, LinkRefusalText(it->path()));
        std::error_code entryError;
        if (it->is_regular_file(entryError))
            if (Failure failure = KeepReadable(it->path())) return failure;
    }
    return {};
}

Failure CopyPublishedFile(const fs::path& from, const fs::path& to) {
    std::string bytes;
    // The whole file is in memory before `to` is touched, so a failed read leaves an existing
    // target as it was.
    switch (ReadFileNoFollow(from, kMaxWholeProgramFileBytes, bytes)) {
        case ReadOutcome::kRead:
            break;
        case ReadOutcome::kLink:
            return Fail(kExitOutput, LinkRefusalText(from));
        default:
            return Fail(kExitOutput, "cannot copy " + from.string() + " to " + to.string() + ": it cannot be read");
    }
    if (std::string problem = WriteFileAtomically(to, bytes, kPublishedFile); !problem.empty())
        return Fail(kExitOutput, problem);
    return {};
}

Failure PublishSmallFile(const fs::path& target, const std::string& bytes, bool& changed, bool dryRun) {
    std::string current;
    // A target that is missing, unreadable or a link counts as changed. This is set before the dry
    // run returns, so a dry run can still tell its caller what would be written.
    changed = !(ReadSmallFile(target, current) && current == bytes);
    if (dryRun) return {};
    // The bytes match, but the file may still be closed to the web server, so its permissions are
    // seen to even when nothing is written.
    if (!changed) return KeepReadable(target);
    if (std::string problem = WriteFileAtomically(target, bytes, kPublishedFile); !problem.empty())
        return Fail(kExitOutput, problem);
    return {};
}

}  // namespace kuvaro::publish
