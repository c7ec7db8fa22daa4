#include "common/atomic_file.h"

#include <random>
#include <system_error>

#include "common/stop_point.h"

namespace kuvaro::tools {
namespace {

constexpr int kNameAttempts = 16;

// A random suffix rather than a fixed one: two publishers that share a web
// root by mistake must not write into each other's temporary files.
std::string RandomSuffix() {
    static std::random_device device;
    static std::mt19937 generator(device());
    static const char kDigits[] = "0123456789abcdef";
    std::string suffix = ".tmp-";
    for (int i = 0; i < 8; ++i) suffix += kDigits[generator() & 0xF];
    return suffix;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, const DurabilityCalls& durability)
    : target_(std::move(target)), durability_(durability) {
    // The rename would put the file in the link's place, not through it,
    // but a link there is no file of this tool's: someone else planted it.
    if (IsLink(target_)) {
        error_ = LinkRefusalText(target_);
        return;
    }
    // The temporary file lies beside the target so that the rename stays
    // within one file system, which is what makes it atomic.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::filesystem::path candidate = target_;
        candidate += RandomSuffix();
        bool taken = false;
        std::string problem = file_.Create(candidate, taken);
        if (problem.empty()) {
            temporary_ = candidate;
            return;
        }
        if (taken) continue;
        error_ = std::move(problem);
        return;
    }
    error_ = "cannot find a free temporary name beside " + target_.string();
}

AtomicFileWriter::~AtomicFileWriter() {
    if (committed_ || temporary_.empty()) return;
    if (file_.open()) file_.Close();
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
}

void AtomicFileWriter::Write(const char* data, std::size_t length) {
    if (!ok()) return;
    error_ = file_.Write(data, length);
}

bool AtomicFileWriter::Commit() {
    if (!ok()) return false;
    // Through the file's own handle: the name may have been swapped for a
    // link meanwhile, and what that names must keep its permissions.
    if (permissions_ != std::filesystem::perms::unknown) error_ = file_.SetPermissions(permissions_);
    if (!ok()) return false;
    // A network file system may report a failed write only at the close.
    error_ = file_.Close();
    if (!ok()) return false;
    std::error_code ec;
    // Its bytes first: a rename that reaches the disk before them would put
    // an empty or cut file under the target's name.
    if (std::string problem = durability_.syncFile(temporary_); !problem.empty()) {
        error_ = problem;
        return false;
    }
    StopPoint("rename:" + target_.filename().string());
    std::filesystem::rename(temporary_, target_, ec);
    if (ec) {
        error_ = "cannot rename " + temporary_.string() + " to " + target_.string() + ": " + ec.message();
        return false;
    }
    committed_ = true;
    // A file published after this one must not outlast it in a crash.
    error_ = durability_.syncFolder(target_.parent_path().empty() ? "." : target_.parent_path());
    return error_.empty();
}

std::string WriteFileAtomically(const std::filesystem::path& target, const std::string& bytes,
                                std::filesystem::perms permissions) {
    AtomicFileWriter writer(target);
    writer.SetPermissions(permissions);
    writer.Write(bytes.data(), bytes.size());
    writer.Commit();
    return writer.error();
}

}  // namespace kuvaro::tools
