#include "publish/web_root_files.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "common/atomic_file.h"

namespace kuvaro::publish {
namespace fs = std::filesystem;
using namespace kuvaro::tools;

Failure Fail(int exitCode, std::string message) { return Failure{exitCode, std::move(message)}; }

bool ReadSmallFile(const fs::path& path, std::string& bytes) {
    // A folder opens like a file here and then throws on the first read.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

Failure MakeFolderReadable(const fs::path& folder) {
    std::error_code ec;
    fs::permissions(folder, kPublishedFolder, fs::perm_options::replace, ec);
    if (ec) return Fail(kExitOutput, "cannot make the folder " + folder.string() + " readable by the web server: " +
                                         ec.message());
    return {};
}

Failure EnsureFolder(const fs::path& folder, bool dryRun) {
    std::error_code ec;
    if (dryRun) return {};
    std::vector<fs::path> missing;
    for (fs::path at = folder; !at.empty() && !fs::exists(at, ec); at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        fs::create_directory(*it, ec);
        if (ec) return Fail(kExitOutput, "cannot create the folder " + it->string() + ": " + ec.message());
        if (Failure failure = MakeFolderReadable(*it)) return failure;
    }
    if (!fs::is_directory(folder, ec))
        return Fail(kExitOutput, "cannot create the folder " + folder.string() + ": a file of that name is in the way");
    return {};
}

Failure KeepReadable(const fs::path& file, bool dryRun) {
    std::error_code ec;
    if (dryRun) return {};
    constexpr fs::perms kReadableByAll = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms current = fs::status(file, ec).permissions();
    if (ec || (current & kReadableByAll) == kReadableByAll) return {};
    fs::permissions(file, kReadableByAll, fs::perm_options::add, ec);
    if (ec) return Fail(kExitOutput, "cannot make " + file.string() + " readable by the web server: " + ec.message());
    return {};
}

Failure KeepFolderReadable(const fs::path& folder, bool dryRun) {
    std::error_code ec;
    if (dryRun) return {};
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            if (Failure failure = KeepReadable(it->path())) return failure;
    return {};
}

Failure PublishSmallFile(const fs::path& target, const std::string& bytes, bool& changed, bool dryRun) {
    std::string current;
    changed = !(ReadSmallFile(target, current) && current == bytes);
    if (dryRun) return {};
    if (!changed) return KeepReadable(target);
    if (std::string problem = WriteFileAtomically(target, bytes, kPublishedFile); !problem.empty())
        return Fail(kExitOutput, problem);
    return {};
}

}  // namespace kuvaro::publish
