// Unpacking a gzip archive into a file.
#pragma once

namespace kuvaro {

// Decompresses the gzip file at `archivePath` (one or more members; a file
// without the gzip magic is copied unchanged) into `targetPath`, replacing
// its content. Reports nothing: the caller judges the result by the digest
// of the target. On a damaged or cut archive the target keeps the bytes
// decompressed before the fault; when the archive cannot be opened the
// target is left untouched; when the target cannot be opened for writing it
// keeps its old content.
void UnpackGzipFile(const char* archivePath, const char* targetPath);

}  // namespace kuvaro
