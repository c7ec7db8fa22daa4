/*
 * Looks through a web root for what unfinished runs left and returns the finds sorted by path.
 * FindLeftovers collects temporary files by the shape of their names, then release folders
 * numbered above the one in force, then the lock file. The second step depends on NamedRelease,
 * which gets that number and the folder to search from the resource information, and on the staged
 * pointer, whose folder is exempt. The code here removes nothing itself.
 */
#include "common/leftovers.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/base_address.h"
#include "common/lock_wait.h"
#include "common/staged_pointer.h"
#include "layout/published_layout.h"
#include "layout/release_folder.h"

namespace kuvaro::tools {
namespace fs = std::filesystem;
namespace {

constexpr char kTemporaryMark[] = ".tmp-";
constexpr std::size_t kTemporaryDigits = 8;

// Links are not descended into. An error in opening or advancing ends the walk, so the sum then
// covers only what was reached; a folder that cannot be opened counts 0.
std::uintmax_t BytesBelow(const fs::path& folder) {
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) bytes += it->file_size(ec);
    return bytes;
}

// The folder that holds the release folders, and the release named there;
// false when the resource information names no release folder.
bool NamedRelease(const fs::path& webRoot, fs::path& parent, std::uint64_t& current) {
    const fs::path info = webRoot / kResourceInfoFolder / kResourceInfoName;
    // A folder opens like a file and throws on the first read.
    std::error_code ec;
    if (!fs::is_regular_file(info, ec)) return false;
    std::ifstream in(info, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string parentAddress;
    // The address becomes a path below the web root only after CheckBaseAddress had nothing to say
    // against it.
    if (!in || !ReleaseNamedByResourceInfo(text, parentAddress, current) || !CheckBaseAddress(parentAddress).empty())
        return false;
    parent = webRoot;
    for (const std::string& segment : BasePathSegments(parentAddress)) parent /= segment;
    return true;
}

// The folder the staged pointer names is published in full and waits for
// its switch: no leftover.
bool IsStagedFolder(const StagedPointer& staged, const fs::path& folder) {
    // The comparison is of the text alone, with "." and ".." resolved: "w/./r" equals "w/r", and
    // the disk is not asked.
    return !staged.folder.empty() && staged.folder.lexically_normal() == folder.lexically_normal();
}

}  // namespace

bool IsTemporaryName(const std::string& name) {
    // sizeof counts the closing zero byte too, so 1 is taken off: the mark is 5 bytes.
    const std::size_t markBytes = sizeof kTemporaryMark - 1;
    // At least one character must precede the mark. "a.tmp-0123abcd" has 14 bytes, so the mark is
    // expected at 1 and the digits at 6; ".tmp-0123abcd" has 13 and is no match.
    if (name.size() <= markBytes + kTemporaryDigits) return false;
    const std::size_t at = name.size() - kTemporaryDigits - markBytes;
    if (name.compare(at, markBytes, kTemporaryMark) != 0) return false;
    return name.find_first_not_of("0123456789abcdef", at + markBytes) == std::string::npos;
}

std::vector<Leftover> FindLeftovers(const fs::path& webRoot) {
    std::vector<Leftover> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(webRoot, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        // Kept apart from `ec`, which the loop tests: trouble with one entry must not end the
        // walk.
        std::error_code entryError;
        // This must come first, since is_regular_file follows links and would report one under a
        // temporary name.
        if (it->is_symlink(entryError)) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(entryError) && IsTemporaryName(it->path().filename().string()))
            found.push_back({Leftover::Kind::kTemporaryFile, it->path(), it->file_size(entryError)});
    }
    fs::path parent;
    std::uint64_t current = 0;
    if (NamedRelease(webRoot, parent, current)) {
        const StagedPointer staged = ReadStagedPointer(webRoot);
        for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
            std::uint64_t release = 0;
            std::error_code entryError;
            // `release` holds a number only once the name has parsed, so the comparison comes
            // after it. With release 7 in force, folder 8 is reported, 7 and 6 are not.
            if (it->is_directory(entryError) && !it->is_symlink(entryError) &&
                ParseReleaseFolderName(it->path().filename().string(), release) && release > current &&
                !IsStagedFolder(staged, it->path()))
                found.push_back({Leftover::Kind::kUnnamedRelease, it->path(), BytesBelow(it->path())});
        }
    }
    const fs::path lock = webRoot / kWebRootLockName;
    if (fs::is_regular_file(lock, ec)) found.push_back({Leftover::Kind::kStaleLock, lock, fs::file_size(lock, ec)});
    // Directory iteration promises no order. A temporary file inside an unnamed release has its
    // own entry and also counts in that folder's bytes.
    std::sort(found.begin(), found.end(), [](const Leftover& a, const Leftover& b) { return a.path < b.path; });
    return found;
}

const char* LeftoverText(Leftover::Kind kind) {
    switch (kind) {
        case Leftover::Kind::kTemporaryFile:
            return "the temporary file of a write that did not complete";
        case Leftover::Kind::kUnnamedRelease:
            return "a release folder that no resource information ever named (a publication that did not complete)";
        case Leftover::Kind::kStaleLock:
            return "the lock file of a run that has ended";
    }
    return "a leftover";
}

}  // namespace kuvaro::tools
