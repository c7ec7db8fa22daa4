/*
 * Gathers the earlier versions of one program file and writes binary patches from them to the
 * version just published. In a fixed folder FindEarlierFiles must run before the new archive
 * replaces the old one and PublishPatches after it, because both read the archive from the same
 * place. The list passed between them holds whole files, so memory grows with the number of
 * distinct versions. Digest texts tie the steps together: they drop duplicates, skip an unchanged
 * file and name the patches.
 */
#include "publish/patches.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/atomic_file.h"
#include "common/published_file.h"
#include "layout/patch_name.h"
#include "layout/published_layout.h"
#include "layout/release_folder.h"
#include "publish/gzip_archive.h"
#include "publish/patch_maker.h"

namespace kuvaro::publish {
namespace fs = std::filesystem;
using tools::ReadPublishedFile;
namespace {

constexpr fs::perms kPublishedFile = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::others_read;

// The source file whole, its digest text, and the size its archive will
// have, for a dry run's patches.
std::string ReadSourceForPatches(const fs::path& source, std::string& digest, std::string& bytes,
                                 std::uint64_t& archiveBytes) {
    // A file that cannot be opened sets failbit without eofbit, which the test below catches; an
    // empty file passes.
    std::ifstream in(source, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) return "cannot read " + source.string() + " to make patches to it";
    ContentDigests summary;
    if (std::string problem = SummarizeFile(source, summary); !problem.empty()) return problem;
    digest = summary.md5Text;
    if (!GzipArchiveSize(bytes, archiveBytes)) return "cannot compress " + source.string() + " to weigh its patches";
    return {};
}

}  // namespace

std::vector<EarlierFile> FindEarlierFiles(const fs::path& folder, bool versioned, const std::string& name,
                                          unsigned count) {
    std::vector<EarlierFile> found;
    if (count == 0) return found;
    std::vector<std::pair<std::uint64_t, fs::path>> releases;
    if (versioned) {
        std::uint64_t current = 0;
        if (!ParseReleaseFolderName(folder.filename().string(), current)) return found;
        std::error_code ec;
        for (fs::directory_iterator it(folder.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
            std::uint64_t release = 0;
            // The strict comparison leaves out the release being written and those with a higher
            // number.
            if (ParseReleaseFolderName(it->path().filename().string(), release) && release < current)
                releases.emplace_back(release, it->path());
        }
        // Sorted by number, not by name, so r10 comes before r9. With a count of 2 and r11, r9 and
        // r4 beside a new r12, r11 and r9 are kept: gaps in the numbering use up nothing.
        std::sort(releases.begin(), releases.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        if (releases.size() > count) releases.resize(count);
    } else {
        releases.emplace_back(0, folder);
    }
    for (const auto& [release, path] : releases) {
        EarlierFile file;
        // A release passed over here has already taken its place in the count; no older one is
        // read in its stead.
        if (!ReadPublishedFile(path, name, file.digestText, file.bytes)) continue;
        // The newest release holding a version gives it its label. A second entry with the same
        // digest would also lead to the same patch name.
        const bool seen = std::any_of(found.begin(), found.end(),
                                      [&](const EarlierFile& f) { return f.digestText == file.digestText; });
        if (seen) continue;
        file.where = versioned ? path.filename().string() : "the previous publication";
        found.push_back(std::move(file));
    }
    return found;
}

std::string PublishPatches(const std::vector<EarlierFile>& earlier, const fs::path& folder, bool versioned,
                           const std::string& name, std::ostream& out, const fs::path& dryRunSource) {
    const bool dryRun = !dryRunSource.empty();
    std::string digest, bytes;
    std::uint64_t archiveBytes = 0;
    std::error_code ec;
    if (dryRun) {
        if (std::string problem = ReadSourceForPatches(dryRunSource, digest, bytes, archiveBytes); !problem.empty())
            return problem;
    } else {
        if (!ReadPublishedFile(folder, name, digest, bytes))
            return "cannot read back " + (folder / ArchiveName(name)).string() + " to make patches to it";
        archiveBytes = fs::file_size(folder / ArchiveName(name), ec);
    }
    // A fixed folder whose file stayed as it was keeps the patches to it.
    if (!versioned && !earlier.empty() && earlier.front().digestText == digest) return "";

    std::vector<std::string> written;
    for (const EarlierFile& file : earlier) {
        if (file.digestText == digest) continue;
        std::string patch;
        // A patch that cannot be made is reported and passed over, while one that cannot be
        // written ends the run below.
        if (std::string problem = MakeBinaryPatch(file.bytes, bytes, patch); !problem.empty()) {
            out << name << ": no patch from " << file.digestText << " (" << file.where << "): " << problem << "\n";
            continue;
        }
        const std::uint64_t percentOfArchive = archiveBytes == 0 ? 100 : patch.size() * 100 / archiveBytes;
        // The products are compared, not the rounded percentage. For an archive of 1000 bytes a
        // patch of 499 gives 49900 against 50000 and is kept; one of 500 is refused. An archive
        // size of 0 refuses every patch.
        if (patch.size() * 100 >= archiveBytes * kMaxPatchShareOfArchive) {
            out << name << ": no patch from " << file.digestText << " (" << file.where << "): " << patch.size()
                << " bytes, " << percentOfArchive << "% of the archive, saves too little\n";
            continue;
        }
        const std::string patchName = PatchName(name, file.digestText);
        if (!dryRun)
            if (std::string problem = tools::WriteFileAtomically(folder / patchName, patch, kPublishedFile);
                !problem.empty())
                return problem;
        // Recorded in a dry run too; otherwise a patch that would be overwritten would be listed
        // below as stale.
        written.push_back(patchName);
        out << name << ": " << (dryRun ? "would write a patch from " : "patch from ") << file.digestText << " ("
            << file.where << "), " << patch.size() << " bytes, " << percentOfArchive << "% of the archive ("
            << (folder / patchName).string() << ")\n";
    }
    if (versioned) return "";
    // The patches of earlier publications lead to a file no longer offered;
    // gathered first, since a folder read while it changes may skip entries.
    std::vector<std::pair<fs::path, std::string>> stale;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        std::string from;
        if (ParsePatchName(entry, name, from) && std::find(written.begin(), written.end(), entry) == written.end())
            stale.emplace_back(it->path(), from);
    }
    for (const auto& [path, from] : stale) {
        if (dryRun) {
            out << name << ": stale patch from " << from << " would be removed\n";
            continue;
        }
        // A patch that is already gone leaves ec clear, so it does not fail the run.
        fs::remove(path, ec);
        if (ec) return "cannot remove the stale patch " + path.string() + ": " + ec.message();
        out << name << ": stale patch from " << from << " removed\n";
    }
    return "";
}

// At most two digits are taken, so the value cannot overflow. "0" and "50" pass, "07" and "51" do
// not, and `count` keeps its old value when the answer is false.
bool ParsePatchesFrom(const std::string& text, unsigned& count) {
    if (text.empty() || text.size() > 2 || (text.size() > 1 && text[0] == '0')) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > kMaxPatchesFrom) return false;
    count = value;
    return true;
}

}  // namespace kuvaro::publish
