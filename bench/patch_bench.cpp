// Patch figures for two builds of a program: the bytes a player downloads
// by patch against the full archive, for the matches-with-differences form
// the launcher applies (and for it without the address-aware step, and
// held to the plain form, KVPATCH2) and
// for a copy/insert form (VCDIFF's instructions,
// the same suffix array finding exact matches, the same zlib level over the
// instructions), and the time to make and to apply the patch.
//   patch_bench OLD NEW ARCHIVE_OUT PATCH_OUT RESULT_OUT [--no-copy-insert]
// Prints "name value unit" lines for scripts/bench-patch.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <zlib.h>

#include "integrity/binary_patch.h"
#include "publish/patch_maker.h"
#include "publish/suffix_sort.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Deflate(const std::string& bytes) {
    uLongf packed = compressBound(bytes.size());
    std::string out(packed, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &packed, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(),
              Z_BEST_COMPRESSION);
    out.resize(packed);
    return out;
}

std::string Gzip(const std::string& bytes) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = bytes.size();
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void PutVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// Copy/insert: at each position the longest exact match in the old file,
// taken when at least `minimum` bytes long; the bytes between go as an
// insert. Each instruction: insert length, the inserted bytes, copy length,
// copy address relative to the end of the last copy (zigzag).
std::size_t CopyInsertBytes(const std::string& old, const std::string& result, const std::vector<std::int32_t>& sa,
                            std::size_t minimum) {
    std::string instructions;
    std::string pending;
    std::int64_t lastEnd = 0;
    const std::int64_t n = old.size();
    auto longest = [&](std::size_t at, std::int64_t& pos) {
        std::int64_t lo = 0, hi = n - 1, best = 0;
        pos = 0;
        if (n == 0) return std::int64_t{0};
        while (hi - lo > 1) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            const std::size_t len = std::min<std::size_t>(n - sa[mid], result.size() - at);
            int c = std::memcmp(old.data() + sa[mid], result.data() + at, len);
            if (c == 0) c = (n - sa[mid] < static_cast<std::int64_t>(result.size() - at)) ? -1 : 1;
            if (c < 0) lo = mid; else hi = mid;
        }
        for (std::int64_t k : {lo, hi}) {
            std::int64_t l = 0;
            while (sa[k] + l < n && at + l < result.size() && old[sa[k] + l] == result[at + l]) ++l;
            if (l > best) {
                best = l;
                pos = sa[k];
            }
        }
        return best;
    };
    for (std::size_t at = 0; at < result.size();) {
        std::int64_t pos = 0;
        const std::int64_t length = longest(at, pos);
        if (length < static_cast<std::int64_t>(minimum)) {
            pending.push_back(result[at++]);
            continue;
        }
        PutVarint(instructions, pending.size());
        instructions += pending;
        pending.clear();
        PutVarint(instructions, length);
        const std::int64_t delta = pos - lastEnd;
        PutVarint(instructions, delta < 0 ? (static_cast<std::uint64_t>(-(delta + 1)) << 1) | 1
                                          : static_cast<std::uint64_t>(delta) << 1);
        lastEnd = pos + length;
        at += length;
    }
    PutVarint(instructions, pending.size());
    instructions += pending;
    return 24 + Deflate(instructions).size();
}

struct MemoryOld : kuvaro::PatchOldFile {
    explicit MemoryOld(const std::string& b) : bytes(b) {}
    bool ReadAt(std::uint64_t offset, unsigned char* into, std::size_t length) override {
        std::memcpy(into, bytes.data() + offset, length);
        return true;
    }
    std::uint64_t size() const override { return bytes.size(); }
    const std::string& bytes;
};

struct FileSink : kuvaro::PatchSink {
    explicit FileSink(const char* path) : file(std::fopen(path, "wb")) {}
    ~FileSink() {
        if (file) std::fclose(file);
    }
    bool Write(const unsigned char* data, std::size_t length) override {
        return std::fwrite(data, 1, length, file) == length;
    }
    std::FILE* file;
};

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main(int argc, char** argv) {
    // The copy/insert comparison searches the suffix array once for each
    // shortest copy tried: minutes on a large client, which can leave it out.
    const bool copyInsertToo = argc == 6;
    if (argc != 6 && !(argc == 7 && std::strcmp(argv[6], "--no-copy-insert") == 0)) {
        std::fprintf(stderr, "usage: patch_bench OLD NEW ARCHIVE_OUT PATCH_OUT RESULT_OUT [--no-copy-insert]\n");
        return 2;
    }
    const std::string old = ReadFile(argv[1]);
    const std::string result = ReadFile(argv[2]);
    const std::string archive = Gzip(result);
    std::ofstream(argv[3], std::ios::binary) << archive;

    auto started = Clock::now();
    std::string patch;
    if (!kuvaro::publish::MakeBinaryPatch(old, result, patch).empty()) return 1;
    const double makeSeconds = Seconds(started);
    std::ofstream(argv[4], std::ios::binary) << patch;
    // The same differ with every frame in the plain form: the patch before
    // the zero-run form.
    std::string plain;
    if (!kuvaro::publish::MakeBinaryPatch(old, result, plain, kuvaro::publish::PatchForms::kPlainOnly).empty())
        return 1;

    // Without the address-aware step: the patch before it (KVPATCH3 at most).
    std::string unlabelled;
    if (!kuvaro::publish::MakeBinaryPatch(old, result, unlabelled, kuvaro::publish::PatchForms::kNoAddressLabels)
             .empty())
        return 1;

    std::vector<std::int32_t> sa;
    if (copyInsertToo) kuvaro::publish::SortSuffixes(old, sa);
    std::size_t copyInsert = SIZE_MAX;
    std::size_t bestMinimum = 0;
    for (std::size_t minimum : {4, 6, 8, 12, 16, 24, 32}) {
        if (!copyInsertToo) break;
        const std::size_t bytes = CopyInsertBytes(old, result, sa, minimum);
        if (bytes < copyInsert) {
            copyInsert = bytes;
            bestMinimum = minimum;
        }
    }

    started = Clock::now();
    MemoryOld reader(old);
    int applied;
    {
        FileSink sink(argv[5]);
        kuvaro::PatchApplier applier(reader, sink);
        applied = applier.Feed(reinterpret_cast<const unsigned char*>(patch.data()), patch.size());
        if (applied == kuvaro::kPatchOk) applied = applier.Finish();
    }
    const double applySeconds = Seconds(started);
    if (applied != kuvaro::kPatchOk || ReadFile(argv[5]) != result) {
        std::fprintf(stderr, "patch_bench: the patch does not yield the new file (%d)\n", applied);
        return 1;
    }
    std::printf("old_bytes %zu bytes\n", old.size());
    std::printf("new_bytes %zu bytes\n", result.size());
    std::printf("archive_bytes %zu bytes\n", archive.size());
    std::printf("patch_bytes %zu bytes\n", patch.size());
    std::printf("plain_patch_bytes %zu bytes\n", plain.size());
    std::printf("unlabelled_patch_bytes %zu bytes\n", unlabelled.size());
    std::printf("patch_form %.8s\n", patch.c_str());
    if (copyInsertToo)
        std::printf("copy_insert_bytes %zu bytes (best shortest copy %zu)\n", copyInsert, bestMinimum);
    std::printf("patch_share %.2f %% of the archive\n", 100.0 * patch.size() / archive.size());
    if (copyInsertToo) std::printf("copy_insert_share %.2f %% of the archive\n", 100.0 * copyInsert / archive.size());
    std::printf("make_seconds %.3f s\n", makeSeconds);
    std::printf("apply_seconds %.4f s\n", applySeconds);
    return 0;
}
