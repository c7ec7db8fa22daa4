#include "integrity/gunzip.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include <zlib.h>

namespace kuvaro {
namespace {

constexpr unsigned kTransferBytes = 4096;
// A write that failed without the system naming a cause.
constexpr std::uint32_t kUnnamedWriteError = 0xFFFFFFFFu;

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using OutFile = std::unique_ptr<std::FILE, FileCloser>;

// Read right after the failing call, before anything else can change it.
std::uint32_t LastWriteError() {
#ifdef _WIN32
    // The C library keeps the system's own code of its last failed call.
    const auto code = static_cast<std::uint32_t>(_doserrno);
#else
    const auto code = static_cast<std::uint32_t>(errno);
#endif
    return code != 0 ? code : kUnnamedWriteError;
}

std::uint32_t Unpack(GzipFileReader& archive, OutFile target) {
    std::uint32_t writeError = 0;
    // A damaged archive ends the unpack like its end does: the digest of the
    // target is what judges the bytes.
    if (target)
        archive.ReadAll(kTransferBytes, [&](const unsigned char* data, std::size_t count) {
            if (std::fwrite(data, 1, count, target.get()) == count) return true;
            writeError = LastWriteError();
            return false;
        });
    // Archive first, target second (declaration order would unwind the other
    // way). The target's last buffered bytes reach the file only as it is
    // closed, so that is where a full disk may show first.
    archive.Close();
    if (target && std::fclose(target.release()) != 0 && writeError == 0) writeError = LastWriteError();
    return writeError;
}

}  // namespace

GzipFileReader::GzipFileReader(const char* path) : file_(gzopen(path, "rb")) {}

#ifdef _WIN32
GzipFileReader::GzipFileReader(const wchar_t* path) : file_(gzopen_w(path, "rb")) {}
#endif

GzipFileReader::~GzipFileReader() { Close(); }

void GzipFileReader::Close() {
    if (file_) gzclose(file_);
    file_ = nullptr;
}

GzipFileReader::End GzipFileReader::ReadAll(unsigned blockBytes, const Taker& take) {
    std::vector<unsigned char> block(blockBytes);
    while (file_ && !gzeof(file_)) {
        const int got = gzread(file_, block.data(), blockBytes);
        if (got < 0) return End::kDamaged;
        // zlib only returns 0 at the end of the input, where gzeof turns
        // true; stopping here as well guarantees that no reader state can
        // make this loop spin.
        if (got == 0) break;
        if (!take(block.data(), static_cast<std::size_t>(got))) return End::kStopped;
    }
    return End::kComplete;
}

std::uint32_t UnpackGzipFile(const char* archivePath, const char* targetPath) {
    GzipFileReader archive(archivePath);
    // Truncating the target for an archive that does not even open would only
    // destroy a file that the failed digest check is about to report anyway.
    if (!archive.opened()) return 0;
    return Unpack(archive, OutFile(std::fopen(targetPath, "wb")));
}

#ifdef _WIN32
std::uint32_t UnpackGzipFile(const wchar_t* archivePath, const wchar_t* targetPath) {
    GzipFileReader archive(archivePath);
    if (!archive.opened()) return 0;
    return Unpack(archive, OutFile(_wfopen(targetPath, L"wb")));
}
#endif

}  // namespace kuvaro
