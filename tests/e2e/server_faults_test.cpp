// The real launcher under Wine against a scripted server that misbehaves the
// ways real servers and networks do: answers cut short, stalls, trickles,
// encodings, a server known only by its IP address, and the player closing
// the window in the middle of each. Each row says what the player sees, what
// the server saw and what became of the client in the application folder.
#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "integrity/md5.h"
#include "launcher_process.h"
#include "support/full_listener.h"
#include "support/gzip_bytes.h"
#include "support/scripted_server.h"

namespace kuvaro::test {
namespace {

constexpr std::uint16_t kPort = KUVARO_E2E_PORT;
constexpr char kClientClass[] = "WC_KUVARO_WIN_APP_MAIN";
constexpr char kResinfo[] = "/1/resinfo-release1.txt";
constexpr char kDigest[] = "/files/kuvaro.exe.md5";
constexpr char kArchive[] = "/files/kuvaro.exe.gz";
const std::string kOldClient = "MZ old client that must survive a failed update";
// The launcher here is built with a short retry pause: every row with a
// retry would otherwise wait the real one.
constexpr DWORD kLauncherPauseMs = KUVARO_E2E_RETRY_PAUSE_MS;
// The launcher's whole run, retries included; the slowest row waits out the
// 60-second text limit and one pause.
constexpr DWORD kRunLimitMs = 150000;
// The player is promised the end of the process this soon after a close;
// the launcher aims at a fraction of it.
constexpr DWORD kCloseToEndLimitMs = 2000;

std::string Base(const std::string& host = "127.0.0.1:" + std::to_string(KUVARO_E2E_PORT)) {
    return "BASEURL=http://" + host + "/files/";
}

std::string ReadAll(const std::string& path) {
    std::string bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
        std::fclose(file);
    }
    return bytes;
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

std::string Folder() {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string path(self);
    return path.erase(path.find_last_of("\\/") + 1);
}

std::string AppFolder() {
    char folder[MAX_PATH] = {};
    SHGetSpecialFolderPathA(nullptr, folder, CSIDL_LOCAL_APPDATA, TRUE);
    std::string path = folder;
    for (const char* part : {"\\Q-ORB", "\\kuvaro", "\\app"}) {
        path += part;
        CreateDirectoryA(path.c_str(), nullptr);
    }
    return path;
}

std::vector<std::string> TempFilesIn(const std::string& folder) {
    std::vector<std::string> found;
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((folder + "\\mj*.tmp").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return found;
    do found.push_back(folder + "\\" + data.cFileName);
    while (FindNextFileA(search, &data));
    FindClose(search);
    return found;
}

std::vector<std::string> LeftoverTempFiles() {
    char temp[MAX_PATH] = {};
    GetTempPathA(sizeof temp, temp);
    std::string folder = temp;
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();
    std::vector<std::string> found = TempFilesIn(folder);
    for (std::string& file : TempFilesIn(AppFolder())) found.push_back(file);
    return found;
}

Script Whole(const std::string& body) { return Script().Send(Answer(body)); }
Script Encoded(const std::string& wire, const char* coding) {
    return Script().Send(Answer(wire, std::string("Content-Encoding: ") + coding + "\r\n"));
}
// The whole length announced, the first `bytes` of the body sent, the
// connection closed.
Script Cut(const std::string& body, std::size_t bytes) {
    return Script().Send(Answer(body).substr(0, Answer(body).size() - body.size() + bytes));
}
// Sends nothing more until the client gives up (or a minute passes).
Script StallInHead() { return Script().Send("HTTP/1.1 200 OK\r\nContent-Le").HoldOpen(60000); }
Script StallInBody(const std::string& body) { return Cut(body, body.size() / 2).HoldOpen(60000); }
Script Held() { return Script().HoldOpen(60000); }
// The answer `piece` bytes at a time, one piece every `everyMs`.
Script Trickle(const std::string& answer, std::size_t piece, int everyMs) {
    Script script;
    for (std::size_t at = 0; at < answer.size(); at += piece) script.Send(answer.substr(at, piece)).Pause(everyMs);
    return script;
}

std::string Gzip(const std::string& bytes) { return GzipBytes(bytes); }

struct Row {
    const char* fault;
    bool clientCurrent;                  // the folder holds the published client already
    std::vector<Script> scripts;         // the service host's connections, in order
    std::vector<std::string> paths;      // what it should see asked, in order
    bool updated;                        // the folder ends with the published client
    bool clientStarts;                   // else the player closes the window:
    std::size_t closeAfterRequests = 0;  //   once this many requests have arrived
    DWORD closeDelayMs = 0;              //   and this much later
};

// What one run looked like from the player's chair.
struct Seen {
    bool windowShown = false;
    bool clientStarted = false;
    std::vector<std::string> boxes;
    long exitCode = -1;
    DWORD closeToEndMs = 0;
    bool closed = false;
};

std::string BoxText(HWND box) {
    char text[1024] = {};
    GetWindowTextA(GetDlgItem(box, 0xFFFF), text, sizeof text);
    return text;
}

void EndClients() {
    const DWORD start = GetTickCount();
    while (HWND client = FindWindowA(kClientClass, nullptr)) {
        PostMessageA(client, WM_CLOSE, 0, 0);
        PumpFor(50);
        if (GetTickCount() - start > 10000) break;
    }
}

// Runs the launcher to its end, answering what it shows: boxes are noted and
// dismissed, a started client is noted. `closeNow` says when the player
// closes the window.
template <typename CloseNow>
Seen Watch(LauncherProcess& launcher, CloseNow closeNow) {
    Seen seen;
    DWORD closedAt = 0;
    const DWORD start = GetTickCount();
    while (launcher.running() && GetTickCount() - start < kRunLimitMs) {
        HWND window = FindWindowOf(launcher.pid(), kUpdaterClass);
        if (window && IsWindowVisible(window)) seen.windowShown = true;
        if (HWND box = FindWindowOf(launcher.pid(), "#32770"); box && IsWindowVisible(box)) {
            const std::string text = BoxText(box);
            if (!text.empty() && (seen.boxes.empty() || seen.boxes.back() != text)) seen.boxes.push_back(text);
            PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
        if (FindWindowA(kClientClass, nullptr)) seen.clientStarted = true;
        if (!seen.closed && window && closeNow()) {
            PostMessageA(window, WM_CLOSE, 0, 0);
            closedAt = GetTickCount();
            seen.closed = true;
        }
        // After the close the process is watched closely: this is the time
        // the row reports.
        if (seen.closed)
            Sleep(5);
        else
            PumpFor(20);
    }
    if (seen.closed && !launcher.running()) seen.closeToEndMs = GetTickCount() - closedAt;
    seen.exitCode = launcher.WaitExit(0);
    if (FindWindowA(kClientClass, nullptr)) seen.clientStarted = true;
    EndClients();
    return seen;
}

std::string Describe(const Seen& seen) {
    std::string text = seen.windowShown ? "window shown" : "window never shown";
    for (const std::string& box : seen.boxes) text += ", box \"" + box + "\"";
    text += seen.clientStarted ? ", client started" : ", no client";
    if (seen.closed) text += ", closed: gone after " + std::to_string(seen.closeToEndMs) + " ms";
    return text;
}

std::string PathOf(const Connection& connection) {
    const std::size_t from = connection.request.find(' ') + 1;
    return connection.request.substr(from, connection.request.find(' ', from) - from);
}

class ServerFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        client_ = ReadAll(Folder() + "stand_in_client.exe");
        ASSERT_FALSE(client_.empty()) << "no stand-in client beside the test";
        archive_ = Gzip(client_);
        digest_ = Md5HexOf(client_.data(), client_.size());
        clientPath_ = AppFolder() + "\\kuvaro.exe";
        for (const std::string& file : LeftoverTempFiles()) DeleteFileA(file.c_str());
        const DWORD start = GetTickCount();
        while (FindWindowA(kUpdaterClass, nullptr) && GetTickCount() - start < 5000) Sleep(20);
        ASSERT_EQ(FindWindowA(kUpdaterClass, nullptr), nullptr);
    }
    void TearDown() override { EndClients(); }

    // Runs one row and checks it; the row's outcome is printed for the log.
    void Run(const Row& row, ScriptedServer* filesServer = nullptr) {
        SCOPED_TRACE(row.fault);
        WriteAll(clientPath_, row.clientCurrent ? client_ : kOldClient);
        ScriptedServer server(kPort);
        std::vector<Script> scripts = row.scripts;
        if (!row.clientStarts) scripts.push_back(Whole("Maintenance."));  // for the second launcher
        server.Play(std::move(scripts));

        Seen seen;
        {
            LauncherProcess launcher;
            ASSERT_TRUE(launcher.started());
            DWORD requestsAt = 0;
            seen = Watch(launcher, [&] {
                if (row.clientStarts) return false;
                if (requestsAt == 0 && server.WaitForRequests(row.closeAfterRequests, 0)) requestsAt = GetTickCount();
                return requestsAt != 0 && GetTickCount() - requestsAt >= row.closeDelayMs;
            });
        }
        EXPECT_NE(seen.exitCode, -1) << "the launcher did not end";
        EXPECT_EQ(seen.exitCode, 0);
        EXPECT_TRUE(seen.boxes.empty()) << Describe(seen);
        EXPECT_EQ(seen.clientStarted, row.clientStarts) << Describe(seen);
        if (!row.clientStarts) {
            EXPECT_TRUE(seen.closed);
            EXPECT_LE(seen.closeToEndMs, kCloseToEndLimitMs) << Describe(seen);
            // Gone for good: a second launcher goes to work at once.
            LauncherProcess second;
            Seen next = Watch(second, [] { return false; });
            EXPECT_EQ(next.boxes, std::vector<std::string>{"Maintenance."}) << "second launcher: " << Describe(next);
        }
        EXPECT_EQ(ReadAll(clientPath_), row.updated || row.clientCurrent ? client_ : kOldClient);
        EXPECT_EQ(LeftoverTempFiles(), std::vector<std::string>{});

        std::vector<std::string> paths;
        std::string served;
        for (const Connection& connection : server.Finish(15000)) {
            paths.push_back(PathOf(connection));
            served += " " + paths.back() + (connection.clientClosed || connection.sendFailed ? " (client hung up)" : "");
        }
        if (filesServer)
            for (const Connection& connection : filesServer->Finish(15000))
                served += " " + filesServer->Url(PathOf(connection));
        std::vector<std::string> expected = row.paths;
        if (!row.clientStarts) expected.push_back(kResinfo);
        EXPECT_EQ(paths, expected);
        const bool clientNow = ReadAll(clientPath_) == client_;
        std::printf("| %s | %s | %s | %s |\n", row.fault, Describe(seen).c_str(), served.c_str() + 1,
                    row.clientCurrent ? (clientNow ? "current, untouched" : "DAMAGED")
                                      : (clientNow ? "updated" : "old, untouched"));
        std::fflush(stdout);
    }

    std::string client_;
    std::string archive_;
    std::string digest_;
    std::string clientPath_;
};

// Every fault ends in a retry or a prompt end and never in a wrong result.
// The rows that wait out one of the launcher's limits are tests of their
// own, so that a run can play them side by side.
TEST_F(ServerFaultsTest, CutAnswersAreRetried) {
    const std::string base = Base();
    const Row rows[] = {
        {"digest text cut after 10 of 32 bytes", true,
         {Whole(base), Cut(digest_, 10), Whole(digest_)}, {kResinfo, kDigest, kDigest}, false, true},
        {"digest text cut after 5 of 32 bytes", true,
         {Whole(base), Cut(digest_, 5), Whole(digest_)}, {kResinfo, kDigest, kDigest}, false, true},
        {"resource information cut after 20 bytes", true,
         {Cut(base, 20), Whole(base), Whole(digest_)}, {kResinfo, kResinfo, kDigest}, false, true},
        {"resource information cut after 5 bytes", true,
         {Cut(base, 5), Whole(base), Whole(digest_)}, {kResinfo, kResinfo, kDigest}, false, true},
        {"archive cut in half", false,
         {Whole(base), Whole(digest_), Cut(archive_, archive_.size() / 2), Whole(archive_)},
         {kResinfo, kDigest, kArchive, kArchive}, true, true},
    };
    for (const Row& row : rows) Run(row);
}

// Each waits out the socket's receive limit.
TEST_F(ServerFaultsTest, StalledAnswersAreRetriedAtTheReceiveLimit) {
    const std::string base = Base();
    const Row rows[] = {
        {"stall in the head of the digest text", true,
         {Whole(base), StallInHead(), Whole(digest_)}, {kResinfo, kDigest, kDigest}, false, true},
        {"stall in the body of the digest text", true,
         {Whole(base), StallInBody(digest_), Whole(digest_)}, {kResinfo, kDigest, kDigest}, false, true},
    };
    for (const Row& row : rows) Run(row);
}

// Waits out the text request's whole limit.
TEST_F(ServerFaultsTest, ATrickledDigestTextIsRetriedAtTheTextLimit) {
    Run({"digest text trickled, a byte every 2 s", true,
         {Whole(Base()), Trickle(Answer(digest_), 1, 2000), Whole(digest_)}, {kResinfo, kDigest, kDigest}, false,
         true});
}

// Waits out one window of the archive's floor.
TEST_F(ServerFaultsTest, ATrickledArchiveIsRetriedBelowTheFloor) {
    Run({"archive trickled, 100 bytes every 4 s", false,
         {Whole(Base()), Whole(digest_), Trickle(Answer(archive_), 100, 4000), Whole(archive_)},
         {kResinfo, kDigest, kArchive, kArchive}, true, true});
}

TEST_F(ServerFaultsTest, ACloseInEveryPhaseEndsTheRunUntouched) {
    const std::string base = Base();
    const std::string answer = Answer(archive_);
    const Row rows[] = {
        {"close in the head of the resource information", false, {StallInHead()}, {kResinfo}, false, false, 1, 1500},
        {"close in the body of the resource information", false, {StallInBody(base)}, {kResinfo}, false, false, 1,
         1500},
        {"close while the digest text trickles", false, {Whole(base), Trickle(Answer(digest_), 1, 500)},
         {kResinfo, kDigest}, false, false, 2, 3000},
        {"close while the archive trickles", false,
         {Whole(base), Whole(digest_), Trickle(answer, 100, 300)}, {kResinfo, kDigest, kArchive}, false, false, 3,
         2000},
        {"close in the retry pause after a cut digest text", false,
         {Whole(base), Cut(digest_, 10), Held()}, {kResinfo, kDigest, kDigest}, false, false, 2,
         kLauncherPauseMs / 2},
    };
    for (const Row& row : rows) Run(row);
}

TEST_F(ServerFaultsTest, CloseWhileTheConnectIsInProgressEndsPromptly) {
    // A listener whose queue is full and that never accepts: the launcher's
    // connect stays in progress.
    WriteAll(clientPath_, kOldClient);
    auto full = std::make_unique<FullListener>(kPort);
    ASSERT_EQ(full->port(), kPort);

    Seen seen;
    {
        LauncherProcess launcher;
        ASSERT_TRUE(launcher.started());
        DWORD windowAt = 0;
        seen = Watch(launcher, [&] {
            if (windowAt == 0) windowAt = GetTickCount();
            return GetTickCount() - windowAt >= 2000;
        });
    }
    full.reset();
    EXPECT_EQ(seen.exitCode, 0);
    EXPECT_TRUE(seen.closed);
    EXPECT_LE(seen.closeToEndMs, kCloseToEndLimitMs) << Describe(seen);
    EXPECT_EQ(ReadAll(clientPath_), kOldClient);
    EXPECT_EQ(LeftoverTempFiles(), std::vector<std::string>{});

    ScriptedServer server({Whole("Maintenance.")}, kPort);
    LauncherProcess second;
    Seen next = Watch(second, [] { return false; });
    EXPECT_EQ(next.boxes, std::vector<std::string>{"Maintenance."}) << Describe(next);
    std::printf("| close while the connect is in progress | %s | nothing: never accepted | old, untouched |\n",
                Describe(seen).c_str());
}

TEST_F(ServerFaultsTest, BaseAddressWithAnIpHostIsConnectedToDirectly) {
    // 127.0.0.2 has no name in the hosts file, so a reverse lookup of it fails.
    ScriptedServer files(0, "127.0.0.2");
    files.Play({Whole(digest_), Whole(archive_)});
    const std::string base = Base("127.0.0.2:" + std::to_string(files.port()));
    Run({"base address on 127.0.0.2", false, {Whole(base)}, {kResinfo}, true, true}, &files);
}

// Whoever answers chooses these bytes; none of them becomes a line of the
// next request. A redirect with a bare LF in its Location is refused and
// the digest text asked for again; a base address that ends in a line end
// and a line of the server's asks for that very path, encoded, in one line.
TEST_F(ServerFaultsTest, AnAnswersBytesNeverBecomeLinesOfARequest) {
    const std::string base = Base();
    const std::string injected = "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(kPort) +
                                 "/x\nX-Injected: yes\r\nContent-Length: 0\r\n\r\n";
    const char kEncodedDigest[] = "/files/%0D%0AX-Injected:%20yes%0D%0Akuvaro.exe.md5";
    const Row rows[] = {
        {"redirect with a bare LF in its Location", true,
         {Whole(base), Script().Send(injected), Whole(digest_)}, {kResinfo, kDigest, kDigest}, false, true},
        {"base address ending in a line end and a line of its own", false,
         {Whole(base + "\r\nX-Injected: yes\r\n"),
          Script().Send("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"), Held()},
         {kResinfo, kEncodedDigest, kEncodedDigest}, false, false, 2, kLauncherPauseMs / 2},
    };
    for (const Row& row : rows) Run(row);
}

TEST_F(ServerFaultsTest, EncodedAnswersAreReadAndUnknownOnesRetried) {
    const std::string base = Base();
    const std::string tornGzip = Gzip(digest_).substr(0, Gzip(digest_).size() - 4);
    const Row rows[] = {
        {"gzip digest text, archive gzip-encoded once more", false,
         {Whole(base), Encoded(Gzip(digest_), "gzip"), Encoded(Gzip(archive_), "gzip")},
         {kResinfo, kDigest, kArchive}, true, true},
        {"deflate (raw) resource information, x-gzip digest text", true,
         {Encoded(RawDeflateBytes(base), "deflate"), Encoded(Gzip(digest_), "x-gzip")}, {kResinfo, kDigest}, false,
         true},
        {"digest text in an unknown encoding, then plain", true,
         {Whole(base), Encoded(digest_, "br"), Whole(digest_)}, {kResinfo, kDigest, kDigest}, false, true},
        {"gzip digest text whose stream is cut, length matching", true,
         {Whole(base), Encoded(tornGzip, "gzip"), Whole(digest_)}, {kResinfo, kDigest, kDigest}, false, true},
    };
    for (const Row& row : rows) Run(row);
}

}  // namespace
}  // namespace kuvaro::test
