// Times the file digest and the gzip unpacking inside one process, so that
// Wine's start-up is not counted, and prints the process's peak working set.
//   integrity_bench md5 <file> <runs>
//   integrity_bench unpack <archive> <target> <runs>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "figures.h"

#include "integrity/file_md5.h"
#include "integrity/gunzip.h"

using kuvaro::bench::MedianSeconds;
using kuvaro::bench::PeakWorkingSetMiB;

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "md5") == 0) {
        std::string digest;
        const double median = MedianSeconds(std::atoi(argv[3]), [&] { digest = kuvaro::ComputeFileMd5Hex(argv[2]); });
        std::printf("median_seconds=%.4f peak_working_set_mib=%.1f digest=%s\n", median, PeakWorkingSetMiB(),
                    digest.c_str());
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "unpack") == 0) {
        const double median = MedianSeconds(std::atoi(argv[4]), [&] { kuvaro::UnpackGzipFile(argv[2], argv[3]); });
        std::printf("median_seconds=%.4f peak_working_set_mib=%.1f\n", median, PeakWorkingSetMiB());
        return 0;
    }
    std::fprintf(stderr, "usage: integrity_bench md5 FILE RUNS | unpack ARCHIVE TARGET RUNS\n");
    return 2;
}
