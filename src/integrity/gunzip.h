// Unpacking a gzip archive from a file: into a file for the launcher, block
// by block for a reader of its own (the publishing tool's digests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

struct gzFile_s;

namespace kuvaro {

// Reads a gzip file (one or more members; a file without the gzip magic
// reads as it is) through zlib's file interface.
class GzipFileReader {
public:
    enum class End {
        kComplete,  // every byte was read
        kDamaged,   // corrupt data, a bad CRC-32 or a cut member ended the reading
        kStopped,   // the taker asked to stop
    };
    // The unpacked bytes in order; false stops the reading.
    using Taker = std::function<bool(const unsigned char* data, std::size_t length)>;

    explicit GzipFileReader(const char* path);
#ifdef _WIN32
    // Wide-character paths hold any folder name a player's profile may have.
    explicit GzipFileReader(const wchar_t* path);
#endif
    ~GzipFileReader();
    GzipFileReader(const GzipFileReader&) = delete;
    GzipFileReader& operator=(const GzipFileReader&) = delete;

    bool opened() const { return file_ != nullptr; }
    // Unpacks to the end in blocks of at most `blockBytes`. The bytes before
    // a fault have been handed over when it ends kDamaged.
    End ReadAll(unsigned blockBytes, const Taker& take);
    void Close();

private:
    gzFile_s* file_;
};

// Decompresses the gzip file at `archivePath` (one or more members; a file
// without the gzip magic is copied unchanged) into `targetPath`, replacing
// its content. The caller judges the unpacked bytes by the digest of the
// target: on a damaged or cut archive the target keeps the bytes
// decompressed before the fault; when the archive cannot be opened the
// target is left untouched; when the target cannot be opened for writing it
// keeps its old content. The result only tells a failed write apart, so that
// a full disk can be told from a bad archive: 0, or the system's error for
// the write (a Windows error code on Windows, an errno value elsewhere).
std::uint32_t UnpackGzipFile(const char* archivePath, const char* targetPath);

#ifdef _WIN32
// The same for wide-character paths, which hold any folder name a player's
// profile may have.
std::uint32_t UnpackGzipFile(const wchar_t* archivePath, const wchar_t* targetPath);
#endif

}  // namespace kuvaro
