// The gzip archive of a program file, what it takes to tell whether a
// published archive still holds a given file, and what a published archive
// unpacks to.
#pragma once

#include <filesystem>
#include <string>

#include "integrity/content_digests.h"

namespace kuvaro::tools {
class AtomicFileWriter;
}

namespace kuvaro::publish {

// Takes the size, MD5 and CRC-32 of `source`, reading it once. Returns an empty string on success, otherwise why the
// file could not be read.
std::string SummarizeFile(const std::filesystem::path& source, ContentDigests& summary);

// Compresses `source` as one gzip member (best compression, no name, time 0,
// so the same file always gives the same archive) into `archive`, streaming
// in fixed blocks. `summary` describes exactly the bytes that went into the
// archive, even if the file changed since an earlier SummarizeFile. Returns
// an empty string on success, otherwise the reason; a read failure of the
// source is marked by `sourceFailed`.
std::string WriteGzipArchive(const std::filesystem::path& source, tools::AtomicFileWriter& archive,
                             ContentDigests& summary, bool& sourceFailed);

// The size of the archive WriteGzipArchive makes of `bytes`, compressed in
// memory with the same settings and nothing kept; false when the
// compressor fails.
bool GzipArchiveSize(const std::string& bytes, std::uint64_t& size);

// True when `archive` is a single-member gzip file as WriteGzipArchive makes
// them whose trailer (CRC-32 and length) matches `summary`. Reads the first
// and last bytes only, so it cannot prove the middle sound; it catches an
// archive that belongs to another file.
bool ArchiveTrailerMatches(const std::filesystem::path& archive, const ContentDigests& summary);

// True when `archive` unpacks whole, with every check of gzip passing, to
// the bytes `summary` describes: the trailer first, then the full unpacking,
// since damage in the middle leaves the trailer as it was.
bool ArchiveHolds(const std::filesystem::path& archive, const ContentDigests& summary);

// Unpacks `archive` block by block (never whole in memory) and takes the
// size, MD5 and SHA-256 of what comes out, so a statement describes exactly
// what was published even if the source changed meanwhile. Returns an empty
// string on success, otherwise the reason.
std::string DescribeArchiveContent(const std::filesystem::path& archive, ContentDigests& content);

// The MD5 digest text of what `archive` unpacks to, unpacking it block by
// block; needs no SHA-256, so it works in every build of the tool. Returns
// an empty string on success, otherwise the reason.
std::string DigestArchiveContent(const std::filesystem::path& archive, std::string& md5Text);

// Judges what `archive` unpacks to as CheckLauncherFile judges a file, block
// by block: `fault` empty when it is a Windows program that is the
// launcher, otherwise why not, as a phrase. Returns an empty string, or why
// the archive could not be unpacked.
std::string LauncherArchiveFault(const std::filesystem::path& archive, std::string& fault);

// Unpacks `archive` into a new file `target`, block by block, and takes the
// MD5 digest text of what came out into `md5Text`. Returns an empty string
// on success, otherwise the reason (a damaged archive, a write that failed).
std::string UnpackArchive(const std::filesystem::path& archive, const std::filesystem::path& target,
                          std::string& md5Text);

}  // namespace kuvaro::publish
