#include "integrity/gunzip.h"

#include <cstdio>
#include <memory>

#include <zlib.h>

namespace kuvaro {
namespace {

constexpr unsigned kTransferBytes = 4096;

struct GzCloser {
    void operator()(gzFile_s* f) const noexcept { gzclose(f); }
};
struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

}  // namespace

void UnpackGzipFile(const char* archivePath, const char* targetPath) {
    std::unique_ptr<gzFile_s, GzCloser> archive(gzopen(archivePath, "rb"));
    // Truncating the target for an archive that does not even open would only
    // destroy a file that the failed digest check is about to report anyway.
    if (!archive) return;

    std::unique_ptr<std::FILE, FileCloser> target(std::fopen(targetPath, "wb"));
    if (target) {
        unsigned char buffer[kTransferBytes];
        while (!gzeof(archive.get())) {
            const int got = gzread(archive.get(), buffer, kTransferBytes);
            if (got < 0) break;  // corrupt data, bad CRC-32, cut member
            std::fwrite(buffer, 1, static_cast<std::size_t>(got), target.get());
            // zlib only returns 0 at the end of the input, where gzeof turns
            // true; stopping here as well guarantees that no reader state can
            // make this loop spin.
            if (got == 0) break;
        }
    }
    // Archive first, target second (declaration order would unwind the other way).
    archive.reset();
    target.reset();
}

}  // namespace kuvaro
