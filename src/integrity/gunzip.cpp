#include "integrity/gunzip.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include <zlib.h>

namespace kuvaro {
namespace {

constexpr unsigned kTransferBytes = 4096;
// A write that failed without the system naming a cause.
constexpr std::uint32_t kUnnamedWriteError = 0xFFFFFFFFu;

struct GzCloser {
    void operator()(gzFile_s* f) const noexcept { gzclose(f); }
};
struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using GzFile = std::unique_ptr<gzFile_s, GzCloser>;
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

std::uint32_t Unpack(GzFile archive, OutFile target) {
    std::uint32_t writeError = 0;
    if (target) {
        unsigned char buffer[kTransferBytes];
        while (!gzeof(archive.get())) {
            const int got = gzread(archive.get(), buffer, kTransferBytes);
            if (got < 0) break;  // corrupt data, bad CRC-32, cut member
            const auto count = static_cast<std::size_t>(got);
            if (std::fwrite(buffer, 1, count, target.get()) != count) {
                writeError = LastWriteError();
                break;
            }
            // zlib only returns 0 at the end of the input, where gzeof turns
            // true; stopping here as well guarantees that no reader state can
            // make this loop spin.
            if (got == 0) break;
        }
    }
    // Archive first, target second (declaration order would unwind the other
    // way). The target's last buffered bytes reach the file only as it is
    // closed, so that is where a full disk may show first.
    archive.reset();
    if (target && std::fclose(target.release()) != 0 && writeError == 0) writeError = LastWriteError();
    return writeError;
}

}  // namespace

std::uint32_t UnpackGzipFile(const char* archivePath, const char* targetPath) {
    GzFile archive(gzopen(archivePath, "rb"));
    // Truncating the target for an archive that does not even open would only
    // destroy a file that the failed digest check is about to report anyway.
    if (!archive) return 0;
    OutFile target(std::fopen(targetPath, "wb"));
    return Unpack(std::move(archive), std::move(target));
}

#ifdef _WIN32
std::uint32_t UnpackGzipFile(const wchar_t* archivePath, const wchar_t* targetPath) {
    GzFile archive(gzopen_w(archivePath, "rb"));
    if (!archive) return 0;
    OutFile target(_wfopen(targetPath, L"wb"));
    return Unpack(std::move(archive), std::move(target));
}
#endif

}  // namespace kuvaro
