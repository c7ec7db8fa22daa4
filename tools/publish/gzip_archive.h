// The gzip archive of a program file, and what it takes to tell whether a
// published archive still holds a given file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kuvaro::publish {

class AtomicFileWriter;

// What identifies a file's content for publishing.
struct ContentSummary {
    std::string digestText;   // MD5, 32 lowercase hex digits: what the launcher compares
    std::uint32_t crc32 = 0;  // CRC-32 as the gzip trailer holds it
    std::uint64_t size = 0;   // length in bytes
};

// Reads `source` once. Returns an empty string on success, otherwise why the
// file could not be read.
std::string SummarizeFile(const std::filesystem::path& source, ContentSummary& summary);

// Compresses `source` as one gzip member (best compression, no name, time 0,
// so the same file always gives the same archive) into `archive`, streaming
// in fixed blocks. `summary` describes exactly the bytes that went into the
// archive, even if the file changed since an earlier SummarizeFile. Returns
// an empty string on success, otherwise the reason; a read failure of the
// source is marked by `sourceFailed`.
std::string WriteGzipArchive(const std::filesystem::path& source, AtomicFileWriter& archive,
                             ContentSummary& summary, bool& sourceFailed);

// True when `archive` is a single-member gzip file as WriteGzipArchive makes
// them whose trailer (CRC-32 and length) matches `summary`. Reads the first
// and last bytes only, so it cannot prove the middle sound; it catches an
// archive that belongs to another file.
bool ArchiveTrailerMatches(const std::filesystem::path& archive, const ContentSummary& summary);

}  // namespace kuvaro::publish
