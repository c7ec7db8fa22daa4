// Prints how fast the client reads over loopback under this platform: the
// byte-wise head reader, and bodies into a file and into a string.
// Run with scripts/bench-download; figures only, no pass or fail.
#include <chrono>
#include <cstdio>

#include "http/download.h"
#include "http/exchange.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using kuvaro::test::Script;
using kuvaro::test::ScriptedServer;

// The clock is a steady one, so a change of the system time during a run cannot distort a figure.
double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void BenchHead(int rounds) {
    std::string head = "HTTP/1.1 200 OK\r\nDate: Wed, 16 Dec 2026 00:00:00 GMT\r\nServer: Apache\r\n"
                       "Last-Modified: Tue, 15 Dec 2026 00:00:00 GMT\r\nContent-Type: application/x-gzip\r\n"
                       "Content-Length: 0\r\n\r\n";
    // One script for each connection: every round opens a new one, so there must be as many
    // scripts as rounds.
    std::vector<Script> scripts(static_cast<std::size_t>(rounds), Script().Send(head));
    ScriptedServer server(scripts);
    std::string url = server.Url("/x");
    auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        // Made inside the loop so that it is destroyed before the next round. The time per round
        // therefore covers connecting, reading the head and closing.
        kuvaro::HttpConnection connection;
        connection.Open(url.c_str());
    }
    double seconds = Seconds(start);
    std::printf("exchange with a %zu-byte head: %.2f ms each (%d rounds)\n", head.size(), 1000 * seconds / rounds,
                rounds);
}

void BenchBody(bool toFile, std::size_t bytes) {
    std::string chunk(65536, 'k');
    // Whole chunks only. The size has to be a multiple of 65536, or the server would send less
    // than the Content-Length announces: 1 MiB gives 16 chunks, 64 MiB gives 1024.
    int chunks = static_cast<int>(bytes / chunk.size());
    ScriptedServer server({Script()
                               .Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n")
                               .SendRepeated(chunk, chunks)});
    kuvaro::test::TempDir dir;
    std::string path = dir.File("bench.gz");
    std::string text;
    auto start = Clock::now();
    // The result is kept and printed beside the speed, since a download that failed early would
    // otherwise show a meaningless figure.
    std::int32_t result = toFile ? kuvaro::DownloadToFile(server.Url().c_str(), kuvaro::test::Wide(path).c_str(), nullptr)
                                 : kuvaro::DownloadToString(server.Url().c_str(), text);
    double seconds = Seconds(start);
    std::printf("%s of %zu KiB: result %d, %.1f MiB/s\n", toFile ? "DownloadToFile" : "DownloadToString",
                bytes / 1024, static_cast<int>(result), bytes / 1048576.0 / seconds);
}

}  // namespace

int main() {
    WSADATA data;
    // Winsock must be started before the first server or client socket is made.
    if (::WSAStartup(0x0101, &data) != 0) return 1;
    BenchHead(50);
    // 1 MiB is the most a string download accepts, so this body cannot be made larger; the file
    // has no such limit and gets a longer run.
    BenchBody(false, 1024 * 1024);
    BenchBody(true, 64 * 1024 * 1024);
    ::WSACleanup();
    return 0;
}
