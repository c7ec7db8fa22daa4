/*
 * Streams program files through zlib in fixed blocks, packing or unpacking them, and takes digests
 * of the plain bytes as they pass. When packing, each block goes first to ContentSummer and then
 * through DeflateStream, so digests and archive describe the same bytes. When unpacking,
 * GzipFileReader hands blocks to a callback that hashes, scans or writes them, and the result
 * counts only if the reader ends with kComplete. Functions returning a string use the empty one
 * for success, and their outputs are to be read only then.
 */
#include "publish/gzip_archive.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include <zlib.h>

#include "common/atomic_file.h"
#include "common/program_file.h"
#include "common/version_resource.h"
#include "common/sha256_stream.h"
#include "integrity/gunzip.h"
#include "integrity/md5.h"

namespace kuvaro::publish {
namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;
// These settings decide the exact bytes of an archive. WriteGzipArchive and GzipArchiveSize both
// get them through DeflateStream, which is what lets the second predict the size the first
// produces.
constexpr int kGzipWindowBits = 15 + 16;  // deflate with a gzip header and trailer
constexpr int kMemLevel = 9;
// The fixed part of a gzip header, which is the whole header when no name or other optional field
// is present. The trailer is two 32-bit numbers, the CRC-32 and the length.
constexpr std::size_t kGzipHeaderBytes = 10;
constexpr std::size_t kGzipTrailerBytes = 8;
constexpr unsigned kUnpackBlockBytes = 256 * 1024;

// Finalizes the context, so call it once, after the last update.
std::string Md5Text(Md5Context& md5) {
    unsigned char digest[kMd5DigestBytes];
    Md5Final(digest, md5);
    return Md5DigestToHex(digest);
}

// Running MD5, SHA-256 (where the build signs), CRC-32 and length over
// the same bytes: a statement is made from the digests of the operator's
// own file, never from the web root's copy of it.
class ContentSummer {
public:
    ContentSummer() {
        Md5Init(md5_);
        crc_ = crc32(0L, Z_NULL, 0);
    }
    void Update(const unsigned char* data, std::size_t length) {
        Md5Update(md5_, data, length);
        sha256_.Update(data, length);
        // The cast to zlib's 32-bit length loses nothing here, since callers pass at most
        // kBlockBytes at a time.
        crc_ = crc32(crc_, data, static_cast<uInt>(length));
        size_ += length;
    }
    // Ends the running hashes, so a summer describes one file and takes no bytes afterwards.
    ContentDigests Finish() {
        ContentDigests summary;
        summary.md5Text = Md5Text(md5_);
        summary.crc32 = static_cast<std::uint32_t>(crc_);
        summary.size = size_;
        // A failed SHA-256 leaves a value-initialized digest instead of failing the summary; MD5,
        // CRC-32 and size remain usable. DescribeArchiveContent treats the same failure as an
        // error.
        if (!sha256_.Final(summary.sha256)) summary.sha256 = Sha256{};
        return summary;
    }

private:
    Md5Context md5_;
    tools::Sha256Stream sha256_;
    uLong crc_;
    std::uint64_t size_ = 0;
};

// The bytes 78 56 34 12 (hex) give 0x12345678. Each byte is widened before its shift, because a
// plain unsigned char becomes a signed int and 0x80 or more shifted by 24 would not fit.
std::uint32_t LittleEndian32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Owns one zlib compression state and frees it on every return path. It can't be copied, because
// the state zlib allocates belongs to this one z_stream and would be freed twice.
class DeflateStream {
public:
    DeflateStream() {
        ok_ = deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                           Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~DeflateStream() {
        if (ok_) deflateEnd(&stream_);
    }
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;
    bool ok() const { return ok_; }
    z_stream& get() { return stream_; }

private:
    // Zeroed before deflateInit2 runs, which reads the allocator fields; null there selects zlib's
    // own allocation.
    z_stream stream_{};
    bool ok_ = false;
};

}  // namespace

std::string SummarizeFile(const std::filesystem::path& source, ContentDigests& summary) {
    std::ifstream in(source, std::ios::binary);
    if (!in) return "cannot open " + source.string();
    ContentSummer summer;
    std::vector<char> block(kBlockBytes);
    // The last read usually comes up short and sets the fail bit, yet gcount still tells how many
    // bytes arrived, so they are hashed before the loop tests the stream. A file of 100,000 bytes
    // gives blocks of 65,536 and 34,464.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        summer.Update(reinterpret_cast<const unsigned char*>(block.data()), got);
    }
    // The loop also ends on a read error; only end of file means that everything was hashed.
    // `summary` is untouched otherwise.
    if (!in.eof()) return "cannot read " + source.string();
    summary = summer.Finish();
    return {};
}

// Fills `archive` but doesn't commit it; that stays with the caller, who can still drop the
// result.
std::string WriteGzipArchive(const std::filesystem::path& source, tools::AtomicFileWriter& archive,
                             ContentDigests& summary, bool& sourceFailed) {
    sourceFailed = false;
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        sourceFailed = true;
        return "cannot open " + source.string();
    }
    DeflateStream deflater;
    if (!deflater.ok()) return "cannot start the compressor";
    z_stream& stream = deflater.get();

    ContentSummer summer;
    std::vector<char> input(kBlockBytes);
    std::vector<char> output(kBlockBytes);
    int flush = Z_NO_FLUSH;
    do {
        in.read(input.data(), static_cast<std::streamsize>(input.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        // A short final read sets fail and end of file together, so only a failure without end of
        // file is a read error.
        if (!in && !in.eof()) {
            sourceFailed = true;
            return "cannot read " + source.string();
        }
        summer.Update(reinterpret_cast<const unsigned char*>(input.data()), got);
        // If the length is an exact multiple of the block size, end of file shows up only on the
        // next, empty read, and Z_FINISH then goes out with no input.
        flush = in.eof() ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(got);
        // A full output block may mean that more is waiting, so deflate is called again until it
        // leaves room. By then it has taken all the input and, under Z_FINISH, written the
        // trailer.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(output.data());
            stream.avail_out = static_cast<uInt>(output.size());
            const int rc = deflate(&stream, flush);
            // Z_BUF_ERROR is no failure here: it comes back when the previous call filled the
            // block exactly and nothing was left to do.
            if (rc == Z_STREAM_ERROR) return "the compressor failed";
            archive.Write(output.data(), output.size() - stream.avail_out);
            if (!archive.ok()) return archive.error();
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    summary = summer.Finish();
    return {};
}

bool GzipArchiveSize(const std::string& bytes, std::uint64_t& size) {
    DeflateStream deflater;
    if (!deflater.ok()) return false;
    z_stream& stream = deflater.get();
    std::vector<unsigned char> output(kBlockBytes);
    size = 0;
    std::size_t at = 0;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        // 150,000 bytes go in as 65,536, 65,536 and 18,928, the last with Z_FINISH. Empty input
        // finishes on the first pass with a chunk of 0.
        const std::size_t chunk = std::min(bytes.size() - at, kBlockBytes);
        // The cast only satisfies zlib's non-const pointer type; deflate doesn't write to its
        // input.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at));
        stream.avail_in = static_cast<uInt>(chunk);
        at += chunk;
        const int flush = at == bytes.size() ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(output.size());
            result = deflate(&stream, flush);
            if (result == Z_STREAM_ERROR) return false;
            size += output.size() - stream.avail_out;
        } while (stream.avail_out == 0);
        // After Z_FINISH no input remains, so a stream that hasn't ended by now would keep the
        // outer loop going without progress.
        if (flush == Z_FINISH && result != Z_STREAM_END) return false;
    }
    return true;
}

bool ArchiveTrailerMatches(const std::filesystem::path& archive, const ContentDigests& summary) {
    std::ifstream in(archive, std::ios::binary);
    if (!in) return false;
    unsigned char header[kGzipHeaderBytes];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
    if (header[0] != 0x1f || header[1] != 0x8b || header[2] != Z_DEFLATED) return false;
    if (!in.seekg(-static_cast<std::streamoff>(kGzipTrailerBytes), std::ios::end)) return false;
    // The CRC-32 comes first, then the length. A file of 5 GiB, 5,368,709,120 bytes, is recorded
    // as 1,073,741,824, hence the mask on the summary's size.
    unsigned char trailer[kGzipTrailerBytes];
    if (!in.read(reinterpret_cast<char*>(trailer), sizeof trailer)) return false;
    // The trailer keeps the length modulo 2^32 (RFC 1952, ISIZE).
    return LittleEndian32(trailer) == summary.crc32 &&
           LittleEndian32(trailer + 4) == static_cast<std::uint32_t>(summary.size & 0xFFFFFFFFu);
}

// Leaves `content.crc32` as the caller had it; the size, MD5 and SHA-256 are what it sets.
std::string DescribeArchiveContent(const std::filesystem::path& archive, ContentDigests& content) {
    GzipFileReader in(archive.c_str());
    if (!in.opened()) return "cannot read " + archive.string();
    tools::Sha256Stream sha;
    Md5Context md5;
    Md5Init(md5);
    // The callback adds straight into the caller's field, so an old value has to go first. After a
    // failure it holds a partial count.
    content.size = 0;
    const GzipFileReader::End end = in.ReadAll(kUnpackBlockBytes, [&](const unsigned char* data, std::size_t length) {
        sha.Update(data, length);
        Md5Update(md5, data, length);
        content.size += length;
        return true;
    });
    if (end != GzipFileReader::End::kComplete) return archive.string() + " is not a sound gzip archive";
    content.md5Text = Md5Text(md5);
    if (!sha.Final(content.sha256)) return "SHA-256 failed";
    return {};
}

// An archive that can't be unpacked counts as not holding the file, just like one with other
// content. Both MD5 texts come from Md5Text, so comparing them as strings is enough.
bool ArchiveHolds(const std::filesystem::path& archive, const ContentDigests& summary) {
    if (!ArchiveTrailerMatches(archive, summary)) return false;
    std::string unpacked;
    return DigestArchiveContent(archive, unpacked).empty() && unpacked == summary.md5Text;
}

std::string DigestArchiveContent(const std::filesystem::path& archive, std::string& md5Text) {
    GzipFileReader in(archive.c_str());
    if (!in.opened()) return "cannot read " + archive.string();
    Md5Context md5;
    Md5Init(md5);
    const GzipFileReader::End end = in.ReadAll(kUnpackBlockBytes, [&](const unsigned char* data, std::size_t length) {
        Md5Update(md5, data, length);
        // This callback never stops the reader, so an end other than kComplete is the archive's
        // doing.
        return true;
    });
    if (end != GzipFileReader::End::kComplete) return archive.string() + " is not a sound gzip archive";
    md5Text = Md5Text(md5);
    return {};
}

// Check the returned string first: `fault` is set only once the archive has unpacked completely.
std::string LauncherArchiveFault(const std::filesystem::path& archive, std::string& fault) {
    GzipFileReader in(archive.c_str());
    if (!in.opened()) return "cannot read " + archive.string();
    tools::LauncherScanner launcher;
    std::string head;
    std::uint64_t size = 0;
    const GzipFileReader::End end = in.ReadAll(kUnpackBlockBytes, [&](const unsigned char* data, std::size_t length) {
        // Blocks can be smaller than the head, so it is gathered across them and cut at
        // kProgramHeadBytes, while the scanner and the size take in every byte.
        if (head.size() < tools::kProgramHeadBytes)
            head.append(reinterpret_cast<const char*>(data),
                        std::min(length, tools::kProgramHeadBytes - head.size()));
        launcher.Feed(data, length);
        size += length;
        return true;
    });
    if (end != GzipFileReader::End::kComplete) return archive.string() + " is not a sound gzip archive";
    fault = tools::ProgramFileFault(head, size);
    // The scanner's verdict matters only for something that passed as a program, so the more basic
    // fault is the one reported.
    if (fault.empty()) fault = launcher.Fault();
    return {};
}

std::string UnpackArchive(const std::filesystem::path& archive, const std::filesystem::path& target,
                          std::string& md5Text) {
    GzipFileReader in(archive.c_str());
    if (!in.opened()) return "cannot read " + archive.string();
    // Opened after the archive, so an unreadable archive doesn't truncate an existing target.
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return "cannot create " + target.string();
    Md5Context md5;
    Md5Init(md5);
    const GzipFileReader::End end = in.ReadAll(kUnpackBlockBytes, [&](const unsigned char* data, std::size_t length) {
        Md5Update(md5, data, length);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
        // Returning false after a failed write ends the unpacking early, with kStopped.
        return static_cast<bool>(out);
    });
    // Closing flushes what is still buffered, and that write can fail too, so the stream is tested
    // only afterwards. The write failure is reported ahead of damage, because a stopped reader
    // says nothing about the archive.
    out.close();
    if (end == GzipFileReader::End::kStopped || !out) return "cannot write " + target.string();
    if (end != GzipFileReader::End::kComplete) return archive.string() + " is not a sound gzip archive";
    md5Text = Md5Text(md5);
    return {};
}

}  // namespace kuvaro::publish
