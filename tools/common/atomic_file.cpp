#include "common/atomic_file.h"

#include <cerrno>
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

// The system's words for why a write failed ("No space left on device"):
// the stream itself keeps no reason, but the failed call left errno.
std::string SystemReason(int code) {
    if (code == 0) return {};
    return ": " + std::generic_category().message(code);
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, const DurabilityCalls& durability)
    : target_(std::move(target)), durability_(durability) {
    // The temporary file lies beside the target so that the rename stays
    // within one file system, which is what makes it atomic.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::filesystem::path candidate = target_;
        candidate += RandomSuffix();
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec) || ec) continue;
        stream_.open(candidate, std::ios::binary | std::ios::trunc);
        if (stream_.is_open()) {
            temporary_ = candidate;
            return;
        }
        const int code = errno;
        stream_.clear();
        error_ = "cannot create " + candidate.string() + ": " + std::generic_category().message(code);
        return;
    }
    error_ = "cannot find a free temporary name beside " + target_.string();
}

AtomicFileWriter::~AtomicFileWriter() {
    if (committed_ || temporary_.empty()) return;
    stream_.close();
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
}

void AtomicFileWriter::Write(const char* data, std::size_t length) {
    if (!ok()) return;
    errno = 0;
    stream_.write(data, static_cast<std::streamsize>(length));
    if (!stream_) error_ = "cannot write " + temporary_.string() + SystemReason(errno);
}

bool AtomicFileWriter::Commit() {
    if (!ok()) return false;
    // Closing flushes the last buffered bytes; a full disk shows here.
    errno = 0;
    stream_.close();
    if (stream_.fail()) {
        error_ = "cannot write " + temporary_.string() + SystemReason(errno);
        return false;
    }
    std::error_code ec;
    if (permissions_ != std::filesystem::perms::unknown) {
        std::filesystem::permissions(temporary_, permissions_, std::filesystem::perm_options::replace, ec);
        if (ec) {
            error_ = "cannot set the permissions of " + temporary_.string() + ": " + ec.message();
            return false;
        }
    }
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
