// The digest text of a file on disk.
#pragma once

#include <string>

namespace kuvaro {

// Reads the whole file at `path` and returns its MD5
// digest as 32 lowercase hex digits. Never fails: a file that cannot be
// opened (missing, or held open for writing elsewhere) gives 32 zero digits,
// which matches no published digest, so the caller refreshes the file. A read
// error part-way gives the digest of the bytes read before it. Reads in
// 256 KiB blocks from one heap buffer taken per call.
std::string ComputeFileMd5Hex(const wchar_t* path);

}  // namespace kuvaro
