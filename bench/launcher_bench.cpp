// Figures for scripts/bench, measured inside Wine so that both sides of each
// comparison pay the same start-up costs.
//   launcher_bench download URL FILE RUNS [routed]
//       median time of DownloadToFile into FILE, and the peak working set;
//       "routed": by the way Windows' proxy settings name, as a launcher's run
//       goes
//   launcher_bench start idle|exit PROGRAM RUNS
//       median time from starting PROGRAM until it is ready for input (idle)
//       or has ended (exit), then closes the client window it left behind
//   launcher_bench breakdown launcher|client PROGRAM RUNS
//       for each run, the wall-clock times (seconds since 1970) at which
//       PROGRAM was started, the updater window and the client window first
//       existed, and the launcher ended (a client is followed until its
//       window exists), for lining up with a server's request log
//   launcher_bench refetch whole|resume URL FILE
//       downloads URL into FILE by attempts until one succeeds (at most 5),
//       each one whole (DownloadToFile) or going on where the last was cut
//       (DownloadResuming); prints the attempts
//   launcher_bench close-client
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "figures.h"
#include "http/download.h"
#include "http/proxy_discovery.h"
#include "http/resumed_download.h"
#include "shell/updater_window.h"

namespace {

using kuvaro::bench::Median;
using kuvaro::bench::NowSeconds;
using kuvaro::bench::PeakWorkingSetMiB;

// Closes the client window and waits for its process, so that the next run
// starts from the same state (and the launcher does not find it running).
void CloseClient() {
    for (int i = 0; i < 500; ++i) {
        HWND client = FindWindowA(kuvaro::kClientWindowClass, nullptr);
        if (!client) return;
        DWORD pid = 0;
        GetWindowThreadProcessId(client, &pid);
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
        PostMessageA(client, WM_CLOSE, 0, 0);
        if (process) {
            WaitForSingleObject(process, 10000);
            CloseHandle(process);
        }
        Sleep(10);
    }
}

std::wstring WidePath(const char* path) {
    wchar_t wide[MAX_PATH] = {};
    ::MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH);
    return wide;
}

int Download(const char* url, const char* file, int runs, bool routed) {
    WSADATA data;
    WSAStartup(0x0101, &data);
    kuvaro::PlayerRoutes routes;
    kuvaro::RequestContext context;
    if (routed) context.routes = &routes;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double start = NowSeconds();
        const std::int32_t result = kuvaro::DownloadToFile(url, WidePath(file).c_str(), nullptr, &context);
        times.push_back(NowSeconds() - start);
        if (result != 0) {
            std::fprintf(stderr, "DownloadToFile failed: 0x%08lx\n",
                         static_cast<unsigned long>(static_cast<std::uint32_t>(result)));
            return 1;
        }
    }
    std::printf("median_seconds=%.4f peak_working_set_mib=%.1f\n", Median(times), PeakWorkingSetMiB());
    WSACleanup();
    return 0;
}

// The bench's own file target: the bytes at the file's end.
class BenchFile final : public kuvaro::ResumableTarget {
public:
    explicit BenchFile(HANDLE file) : file_(file) {}
    bool Put(const char* data, std::size_t size) override {
        DWORD written = 0;
        if (WriteFile(file_, data, static_cast<DWORD>(size), &written, nullptr) && written == size) return true;
        error_ = static_cast<std::int32_t>(GetLastError());
        return false;
    }
    std::int32_t error() const override { return error_; }
    bool StartOver() override {
        LARGE_INTEGER start = {};
        return SetFilePointerEx(file_, start, nullptr, FILE_BEGIN) && SetEndOfFile(file_);
    }

private:
    HANDLE file_;
    std::int32_t error_ = 0;
};

int Refetch(bool resume, const char* url, const char* file) {
    WSADATA data;
    WSAStartup(0x0101, &data);
    constexpr int kAttempts = 5;
    kuvaro::ResumeState state;
    HANDLE out = INVALID_HANDLE_VALUE;
    if (resume) out = CreateFileW(WidePath(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    BenchFile target(out);
    std::int32_t result = -1;
    int attempts = 0;
    while (result != 0 && attempts < kAttempts) {
        ++attempts;
        result = resume ? kuvaro::DownloadResuming(url, target, state, nullptr)
                        : kuvaro::DownloadToFile(url, WidePath(file).c_str(), nullptr);
    }
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    WSACleanup();
    if (result != 0) {
        std::fprintf(stderr, "refetch failed after %d attempts: %ld\n", attempts, static_cast<long>(result));
        return 1;
    }
    std::printf("attempts=%d\n", attempts);
    return 0;
}

int Start(bool untilIdle, const char* program, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        CloseClient();
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        std::string commandLine = std::string(program) + " http://127.0.0.1/bench/";
        const double begin = NowSeconds();
        if (!CreateProcessA(program, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &started)) {
            std::fprintf(stderr, "cannot start %s: %lu\n", program, GetLastError());
            return 1;
        }
        if (untilIdle)
            WaitForInputIdle(started.hProcess, 60000);
        else
            WaitForSingleObject(started.hProcess, 120000);
        times.push_back(NowSeconds() - begin);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
    CloseClient();
    std::printf("median_seconds=%.4f\n", Median(times));
    return 0;
}

// Seconds since 1970 on the wall clock, which a server outside Wine reads
// too.
double EpochSeconds() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    constexpr ULONGLONG kTicksFrom1601To1970 = 116444736000000000ULL;
    return static_cast<double>(ticks - kTicksFrom1601To1970) / 1e7;
}

// Looks every millisecond: a finer wait would show nothing more under Wine,
// and a coarser one would blur the short phases.
int Breakdown(bool launcher, const char* program, int runs) {
    for (int i = 0; i < runs; ++i) {
        CloseClient();
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        // The client as the launcher starts it, with a base address.
        std::string commandLine = std::string(program) + (launcher ? "" : " http://127.0.0.1/bench/");
        const double begin = EpochSeconds();
        if (!CreateProcessA(program, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &started)) {
            std::fprintf(stderr, "cannot start %s: %lu\n", program, GetLastError());
            return 1;
        }
        double window = 0, client = 0, gone = 0;
        const double deadline = begin + 120;
        while (gone == 0 && (launcher || client == 0) && EpochSeconds() < deadline) {
            if (window == 0 && FindWindowA(kuvaro::kUpdaterWindowClass, nullptr)) window = EpochSeconds();
            if (client == 0 && FindWindowA(kuvaro::kClientWindowClass, nullptr)) client = EpochSeconds();
            if (WaitForSingleObject(started.hProcess, 1) == WAIT_OBJECT_0) gone = EpochSeconds();
        }
        std::printf("start=%.6f window=%.6f client=%.6f gone=%.6f\n", begin, window, client, gone);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
    CloseClient();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 5 || (argc == 6 && std::strcmp(argv[5], "routed") == 0)) && std::strcmp(argv[1], "download") == 0)
        return Download(argv[2], argv[3], std::atoi(argv[4]), argc == 6);
    if (argc == 5 && std::strcmp(argv[1], "start") == 0)
        return Start(std::strcmp(argv[2], "idle") == 0, argv[3], std::atoi(argv[4]));
    if (argc == 5 && std::strcmp(argv[1], "breakdown") == 0)
        return Breakdown(std::strcmp(argv[2], "launcher") == 0, argv[3], std::atoi(argv[4]));
    if (argc == 5 && std::strcmp(argv[1], "refetch") == 0)
        return Refetch(std::strcmp(argv[2], "resume") == 0, argv[3], argv[4]);
    if (argc == 2 && std::strcmp(argv[1], "close-client") == 0) {
        CloseClient();
        return 0;
    }
    std::fprintf(stderr, "usage: launcher_bench download URL FILE RUNS [routed] | start idle|exit PROGRAM RUNS | breakdown launcher|client PROGRAM RUNS | "
                 "refetch whole|resume URL FILE | close-client\n");
    return 2;
}
