// Unpacking a gzip archive into a file.
#pragma once

#include <cstddef>

namespace kuvaro {

// Sees every byte an unpack hands to its target file, in order, so that a
// digest of them costs no second reading of the file.
class UnpackObserver {
public:
    virtual void Unpacked(const unsigned char* data, std::size_t length) = 0;

protected:
    ~UnpackObserver() = default;
};

// Decompresses the gzip file at `archivePath` (one or more members; a file
// without the gzip magic is copied unchanged) into `targetPath`, replacing
// its content. Reports nothing: the caller judges the result by the digest
// of the target. On a damaged or cut archive the target keeps the bytes
// decompressed before the fault; when the archive cannot be opened the
// target is left untouched; when the target cannot be opened for writing it
// keeps its old content.
void UnpackGzipFile(const char* archivePath, const char* targetPath);
// The same, with `observer` (may be null) shown each piece that is written.
void UnpackGzipFile(const char* archivePath, const char* targetPath, UnpackObserver* observer);

}  // namespace kuvaro
