// Timing and memory readings shared by the benchmark programs.
#pragma once

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <vector>

namespace kuvaro::bench {

// Counts from an arbitrary zero point, so only the difference between two readings means anything.
inline double NowSeconds() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return double(counter.QuadPart) / double(frequency.QuadPart);
}

// Sorts its own copy, leaving the caller's order alone. Needs at least one value; an even count
// gives the upper middle one, so 1, 2, 3, 4 gives 3.
inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Median wall time of `runs` calls of `work`.
template <typename Work>
double MedianSeconds(int runs, Work work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double start = NowSeconds();
        work();
        times.push_back(NowSeconds() - start);
    }
    return Median(times);
}

// The peak covers the process's whole life, so it never falls between runs.
inline double PeakWorkingSetMiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return double(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
}

}  // namespace kuvaro::bench
