/*
 * Tries out the patches in a web root by applying them and comparing the MD5 of the result with
 * the published file's digest. CheckPublishedPatches runs CheckPatchesAt for the base address and
 * the staged address, so the report must already carry them. For each program file, that collects
 * the patches named after it, looks for the old file through EarlierFolders and has Applied stream
 * the patch from BytesOld into DigestSink. A patch with no old file to be found becomes a note, a
 * wrong result a problem.
 */
#include "check/patch_check.h"

#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "common/base_address.h"
#include "common/published_file.h"
#include "common/shown_name.h"
#include "integrity/binary_patch.h"
#include "integrity/md5.h"
#include "layout/patch_name.h"
#include "layout/published_layout.h"
#include "layout/release_folder.h"

namespace kuvaro::check {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kPatchPieceBytes = 64 * 1024;

// Holds only a reference, so the string must outlive the object.
class BytesOld : public PatchOldFile {
public:
    explicit BytesOld(const std::string& bytes) : bytes_(bytes) {}
    bool ReadAt(std::uint64_t offset, unsigned char* into, std::size_t length) override {
        // Compares with what is left after the offset, because offset plus length could wrap
        // around. Of 100 bytes, a read of 20 at offset 90 is refused, as 20 is more than the 10
        // left.
        if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
        std::memcpy(into, bytes_.data() + offset, length);
        return true;
    }
    std::uint64_t size() const override { return bytes_.size(); }

private:
    const std::string& bytes_;
};

// Keeps only the running MD5 of what the patch yields, so the result is never held in memory.
class DigestSink : public PatchSink {
public:
    DigestSink() { Md5Init(context_); }
    bool Write(const unsigned char* data, std::size_t length) override {
        Md5Update(context_, data, length);
        return true;
    }
    // Closes the digest, so it is called once, after the last Write.
    std::string Text() {
        unsigned char digest[kMd5DigestBytes];
        Md5Final(digest, context_);
        return Md5DigestToHex(digest);
    }

private:
    Md5Context context_;
};

// The patch applied from its file; "" when it yields `expected`, otherwise
// what it yields instead.
std::string Applied(const fs::path& patch, const std::string& old, const std::string& expected) {
    BytesOld reader(old);
    DigestSink sink;
    PatchApplier applier(reader, sink);
    std::ifstream in(patch, std::ios::binary);
    std::vector<char> piece(kPatchPieceBytes);
    int result = in ? kPatchOk : kPatchReadFailed;
    while (result == kPatchOk && in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        // The last read usually comes up short and sets the stream's fail state, yet its bytes
        // still count: a patch of 100000 bytes is fed as 65536 and then 34464.
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got > 0) result = applier.Feed(reinterpret_cast<const unsigned char*>(piece.data()), got);
    }
    // The loop ends the same way on a read error as at the end of the file; without this test
    // Finish would judge a patch cut short by the disk.
    if (result == kPatchOk && in.bad()) return "cannot be read";
    if (result == kPatchOk) result = applier.Finish();
    if (result == kPatchWrongOld) return "is for a file of another size than the one it is named after";
    if (result != kPatchOk) return "is damaged";
    const std::string digest = sink.Text();
    return digest == expected ? "" : "yields a file of digest " + digest;
}

// Folders that may hold the file a patch applies to: the release folders
// beside the named one and the folder above them.
std::vector<fs::path> EarlierFolders(const fs::path& folder) {
    std::vector<fs::path> folders{folder};
    const fs::path parent = folder.parent_path();
    // Filled by the parser but not compared with anything: the form of the name decides, so
    // folders of later releases are searched too.
    std::uint64_t release = 0;
    if (!ParseReleaseFolderName(folder.filename().string(), release)) return folders;
    folders.push_back(parent);
    std::error_code ec;
    // An error lands in ec and ends the loop instead of throwing; the folders found so far are
    // still used.
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec))
        if (ParseReleaseFolderName(it->path().filename().string(), release) && it->path() != folder)
            folders.push_back(it->path());
    return folders;
}

void CheckPatchesAt(const fs::path& webRoot, const std::string& address, CheckReport& report);

}  // namespace

void CheckPublishedPatches(const fs::path& webRoot, CheckReport& report) {
    if (!report.baseAddress.empty()) CheckPatchesAt(webRoot, report.baseAddress, report);
    if (!report.stagedAddress.empty()) CheckPatchesAt(webRoot, report.stagedAddress, report);
}

namespace {

void CheckPatchesAt(const fs::path& webRoot, const std::string& address, CheckReport& report) {
    fs::path folder = webRoot;
    for (const std::string& segment : tools::BasePathSegments(address)) folder /= segment;
    const std::vector<fs::path> earlierFolders = EarlierFolders(folder);
    for (const ProgramFile& file : kProgramFiles) {
        std::vector<std::pair<std::string, fs::path>> patches;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::string from;
            if (ParsePatchName(it->path().filename().string(), file.name, from)) patches.emplace_back(from, it->path());
        }
        // Spares reading the published file when no patch for it lies in the folder.
        if (patches.empty()) continue;
        std::string digest, bytes;
        if (!tools::ReadPublishedFile(folder, file.name, digest, bytes)) continue;  // judged as the archive already
        for (const auto& [from, patch] : patches) {
            const std::string url = address + patch.filename().string();
            std::string oldDigest, old;
            // A copy with another digest is passed over. The search stops at the match, so old
            // then holds exactly the bytes the patch is named after.
            bool found = false;
            for (const fs::path& candidate : earlierFolders)
                if ((found = tools::ReadPublishedFile(candidate, file.name, oldDigest, old) && oldDigest == from)) break;
            if (!found) {
                report.notes.push_back(tools::ShownName(url) + ": the web root holds no " + file.name +
                                       " of digest " + from + " to apply it to; not checked");
                continue;
            }
            const std::string fault = Applied(patch, old, digest);
            if (fault.empty()) continue;
            report.problems.push_back(
                {"patch-result", url,
                 "the patch applied to the " + std::string(file.name) + " of digest " + from + " " + fault +
                     ", not the published " + digest + "; launchers that apply patches refuse what it yields and "
                     "download the whole archive, so it only costs them time",
                 "publish the release again with kuvaro-publish, or remove " + patch.filename().string()});
        }
    }
}

}  // namespace
}  // namespace kuvaro::check
