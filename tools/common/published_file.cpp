/*
 * Reads one published file into memory and accepts it only when its MD5 equals the digest text.
 * The digest is read first, so a folder without a usable one costs no unpacking. The output
 * strings may be partly filled on failure, so only the return value counts.
 */
#include "common/published_file.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "integrity/gunzip.h"
#include "integrity/md5.h"
#include "layout/published_layout.h"

namespace kuvaro::tools {
namespace fs = std::filesystem;
namespace {

constexpr unsigned kUnpackBlockBytes = 64 * 1024;

// The size must match exactly, so a digest text with even a trailing line feed is refused.
bool ReadDigestText(const fs::path& path, std::string& text) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) != kMd5HexDigits) return false;
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return text.size() == kMd5HexDigits;
}

}  // namespace

bool ReadPublishedFile(const fs::path& folder, const std::string& name, std::string& digest, std::string& bytes) {
    bytes.clear();
    if (!ReadDigestText(folder / DigestName(name), digest)) return false;
    const fs::path archive = folder / ArchiveName(name);
    std::error_code ec;
    if (!fs::is_regular_file(archive, ec)) return false;
    GzipFileReader reader(archive.c_str());
    if (!reader.opened()) return false;
    const GzipFileReader::End end = reader.ReadAll(kUnpackBlockBytes, [&](const unsigned char* data, std::size_t n) {
        // Checked before appending, so `bytes` never grows past the limit, whatever the archive
        // unpacks to.
        if (bytes.size() + n > kMaxWholeProgramFileBytes) return false;
        bytes.append(reinterpret_cast<const char*>(data), n);
        return true;
    });
    return end == GzipFileReader::End::kComplete && Md5HexOf(bytes.data(), bytes.size()) == digest;
}

}  // namespace kuvaro::tools
