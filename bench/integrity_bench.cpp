// Times the file digest and the gzip unpacking inside one process, so that
// Wine's start-up is not counted, and prints the process's peak working set.
//   integrity_bench md5 <file> <runs>
//   integrity_bench unpack <archive> <target> <runs>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>
#include <psapi.h>

#include "integrity/file_md5.h"
#include "integrity/gunzip.h"

namespace {

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return double(to.QuadPart - from.QuadPart) / double(frequency.QuadPart);
}

template <typename Work>
double MedianSeconds(int runs, Work work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        work();
        QueryPerformanceCounter(&end);
        times.push_back(Seconds(start, end));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double PeakWorkingSetMiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return double(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
}

}  // namespace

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
