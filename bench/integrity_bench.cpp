// Times the file digest and the gzip unpacking inside one process, so that
// Wine's start-up is not counted, and prints the process's peak working set.
//   integrity_bench md5 <file> <runs>
//   integrity_bench sha256 <file> <runs>
//   integrity_bench unpack <archive> <target> <runs>
//   integrity_bench verify <archive> <folder> <runs>
//       unpacks into a staging file and takes its digests as an update does:
//       without release keys from the stored archive, the MD5 by reading the
//       file again; with them from the archive's bytes in pieces as receives
//       bring them, the MD5 and SHA-256 while it is written
//   integrity_bench install <archive> <folder> <runs>
//       unpacks into a staging file in <folder> as an update does, and times
//       the unpack and the flush that makes it durable apart
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "figures.h"

#include "integrity/file_md5.h"
#include "integrity/gunzip.h"
#include "integrity/sha256.h"
#include "update/staging_file.h"
#include "update/streamed_unpack.h"

using kuvaro::bench::Median;
using kuvaro::bench::MedianSeconds;
using kuvaro::bench::NowSeconds;
using kuvaro::bench::PeakWorkingSetMiB;

namespace {

// A path from the command line in the wide form the launcher's calls take.
std::wstring Wide(const char* path) {
    wchar_t wide[MAX_PATH] = {};
    ::MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH);
    return wide;
}

// The archive's bytes handed over in pieces of a receive's size, as a
// download with release keys hands them.
bool StreamArchive(const char* archive, const wchar_t* target) {
    std::FILE* in = std::fopen(archive, "rb");
    if (!in) return false;
    std::vector<char> piece(256 * 1024);
    kuvaro::StreamedUnpack unpack(target, kuvaro::StreamedUnpack::kNoLimit);
    bool ok = true;
    for (std::size_t got; ok && (got = std::fread(piece.data(), 1, piece.size(), in)) > 0;)
        ok = unpack.Put(piece.data(), got);
    std::fclose(in);
    kuvaro::ContentDigests digests;
    return unpack.Finish(digests) == kuvaro::StreamedUnpack::Result::kUnpacked && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "md5") == 0) {
        std::string digest;
        const double median = MedianSeconds(std::atoi(argv[3]), [&] { digest = kuvaro::ComputeFileMd5Hex(Wide(argv[2]).c_str()); });
        std::printf("median_seconds=%.4f peak_working_set_mib=%.1f digest=%s\n", median, PeakWorkingSetMiB(),
                    digest.c_str());
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "sha256") == 0) {
        std::uint64_t size = 0;
        kuvaro::Sha256 digest{};
        bool ok = false;
        const double median =
            MedianSeconds(std::atoi(argv[3]), [&] { ok = kuvaro::ComputeFileSha256(Wide(argv[2]).c_str(), size, digest); });
        std::printf("median_seconds=%.4f ok=%d size=%llu\n", median, ok ? 1 : 0,
                    static_cast<unsigned long long>(size));
        return ok ? 0 : 1;
    }
    if (argc == 5 && std::strcmp(argv[1], "unpack") == 0) {
        const double median = MedianSeconds(std::atoi(argv[4]), [&] { kuvaro::UnpackGzipFile(argv[2], argv[3]); });
        std::printf("median_seconds=%.4f peak_working_set_mib=%.1f\n", median, PeakWorkingSetMiB());
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "verify") == 0) {
        std::vector<double> unsignedTimes, signedTimes;
        for (int i = 0; i < std::atoi(argv[4]); ++i) {
            {
                kuvaro::StagingFile staging(Wide(argv[3]).c_str());
                const double start = NowSeconds();
                kuvaro::UnpackGzipFile(Wide(argv[2]).c_str(), staging.path());
                const std::string md5 = kuvaro::ComputeFileMd5Hex(staging.path());
                unsignedTimes.push_back(NowSeconds() - start);
            }
            {
                kuvaro::StagingFile staging(Wide(argv[3]).c_str());
                const double start = NowSeconds();
                if (!StreamArchive(argv[2], staging.path())) {
                    std::fprintf(stderr, "could not unpack %s as it streams\n", argv[2]);
                    return 1;
                }
                signedTimes.push_back(NowSeconds() - start);
            }
        }
        std::printf("median_unsigned_seconds=%.4f median_signed_seconds=%.4f\n", Median(unsignedTimes),
                    Median(signedTimes));
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "install") == 0) {
        std::vector<double> unpack, flush;
        for (int i = 0; i < std::atoi(argv[4]); ++i) {
            kuvaro::StagingFile staging(Wide(argv[3]).c_str());
            if (!staging.created()) {
                std::fprintf(stderr, "no staging file in %s\n", argv[3]);
                return 1;
            }
            const double start = NowSeconds();
            kuvaro::UnpackGzipFile(Wide(argv[2]).c_str(), staging.path());
            const double unpacked = NowSeconds();
            if (!staging.Flush()) {
                std::fprintf(stderr, "flush failed\n");
                return 1;
            }
            unpack.push_back(unpacked - start);
            flush.push_back(NowSeconds() - unpacked);
        }
        std::printf("median_unpack_seconds=%.4f median_flush_seconds=%.4f\n", Median(unpack), Median(flush));
        return 0;
    }
    std::fprintf(stderr, "usage: integrity_bench md5 FILE RUNS | sha256 FILE RUNS | unpack ARCHIVE TARGET RUNS | verify ARCHIVE FOLDER RUNS | "
                 "install ARCHIVE FOLDER RUNS\n");
    return 2;
}
