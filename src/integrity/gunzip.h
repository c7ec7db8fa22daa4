// Unpacking a gzip archive into a file.
#pragma once

#include <cstdint>

namespace kuvaro {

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
