// The fair Windows peer of the download figure: the same file fetched with
// the system's own downloader, URLDownloadToFileA (urlmon over WinINet),
// timed inside the process as launcher_bench times ours.
//   urlmon_peer URL FILE RUNS
//       median time of URLDownloadToFileA into FILE, and the peak working set
#include <windows.h>
#include <urlmon.h>
#include <wininet.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "figures.h"

namespace {

using kuvaro::bench::Median;
using kuvaro::bench::NowSeconds;
using kuvaro::bench::PeakWorkingSetMiB;

// WinINet keeps a copy of every download in its cache; without this the runs
// after the first would be answered from there (or by a 304) and a 1 GiB
// copy per run would pile up under the prefix.
void ForgetCachedCopy(const char* url) { ::DeleteUrlCacheEntryA(url); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: urlmon_peer URL FILE RUNS\n");
        return 2;
    }
    const char* url = argv[1];
    const char* file = argv[2];
    const int runs = std::atoi(argv[3]);
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        ForgetCachedCopy(url);
        const double start = NowSeconds();
        const HRESULT result = ::URLDownloadToFileA(nullptr, url, file, 0, nullptr);
        times.push_back(NowSeconds() - start);
        if (FAILED(result)) {
            std::fprintf(stderr, "URLDownloadToFileA failed: 0x%08lx\n", static_cast<unsigned long>(result));
            ::CoUninitialize();
            return 1;
        }
    }
    ForgetCachedCopy(url);
    std::printf("median_seconds=%.4f peak_working_set_mib=%.1f\n", Median(times), PeakWorkingSetMiB());
    ::CoUninitialize();
    return 0;
}
