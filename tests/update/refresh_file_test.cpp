#include "update/refresh_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "integrity/md5.h"
#include "platform/unique_handle.h"
#include "support/gzip_bytes.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace kuvaro {
namespace {

using test::Script;
using test::ScriptedServer;

// Far above any sound wait here, the retry pause included; a hang fails the
// test instead of holding it.
constexpr int kBoundMs = 30000;

// Names of the "mj" temporary files in a folder.
std::vector<std::string> TempFilesIn(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA((folder + "\\mj*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do names.push_back(found.cFileName);
    while (::FindNextFileA(search, &found));
    ::FindClose(search);
    return names;
}

std::string Environment(const char* name) {
    char value[MAX_PATH] = {};
    ::GetEnvironmentVariableA(name, value, MAX_PATH);
    return value;
}

std::string UserTempFolder() {
    char folder[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, folder);
    return folder;
}

struct Box {
    HWND owner;
    std::string text;
    std::string caption;
    UINT flags;
    std::vector<std::string> tempFilesMeanwhile;  // in the user's temporary folder while the box is up
};
std::vector<Box> g_boxes;

int RecordBox(HWND owner, const std::string& text, const char* caption, UINT flags) {
    g_boxes.push_back({owner, text, caption, flags, TempFilesIn(UserTempFolder())});
    return IDOK;
}

Script Ok(const std::string& body) {
    return Script().Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string Md5Text(const std::string& bytes) { return Md5HexOf(bytes.data(), bytes.size()); }

// Answers with E_ABORT from the first data block on, after clearing the
// flag, as the window's sink does once the window is gone.
class ClosingSink : public IBindStatusCallback {
public:
    explicit ClosingSink(std::atomic<bool>* running) : running_(running) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnProgress(ULONG, ULONG, ULONG status, LPCWSTR) override {
        if (status != BINDSTATUS_DOWNLOADINGDATA) return S_OK;
        running_->store(false);
        return E_ABORT;
    }
    HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD*, BINDINFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

private:
    std::atomic<bool>* running_;
};

class Refresh : public ::testing::Test {
protected:
    void SetUp() override {
        g_boxes.clear();
        // A temporary folder of this test's own: launchers of other tests
        // use the prefix's shared one at the same time.
        savedTmp = Environment("TMP");
        savedTemp = Environment("TEMP");
        ::SetEnvironmentVariableA("TMP", userTemp.path().string().c_str());
        ::SetEnvironmentVariableA("TEMP", userTemp.path().string().c_str());
        tempBefore = TempFilesIn(UserTempFolder());
        run.window = nullptr;
        run.running = &running;
        run.stagingFolder = dir.path().wstring();
        run.showBox = RecordBox;
    }
    void TearDown() override {
        EXPECT_EQ(FilesBesideTheTarget(), std::vector<std::string>{}) << "staging file left behind";
        EXPECT_EQ(TempFilesIn(UserTempFolder()), tempBefore) << "temporary file left behind";
        ::SetEnvironmentVariableA("TMP", savedTmp.c_str());
        ::SetEnvironmentVariableA("TEMP", savedTemp.c_str());
    }
    std::vector<std::string> FilesBesideTheTarget() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename() != "kuvaro.exe") names.push_back(entry.path().filename().string());
        return names;
    }
    RefreshOutcome RefreshAgainst(ScriptedServer& server) {
        run.baseAddress = server.Url("/files/");
        return RefreshFile(run, "kuvaro.exe", test::Wide(target).c_str());
    }

    test::TempDir dir;
    test::TempDir userTemp;
    const std::string target = dir.File("kuvaro.exe");
    const std::string client = test::PatternBytes(200000);
    std::atomic<bool> running{true};
    RefreshRun run;
    std::vector<std::string> tempBefore;
    std::string savedTmp, savedTemp;
};

TEST_F(Refresh, CurrentFileIsLeftAloneWithoutAnArchiveRequest) {
    test::WriteBytes(target, client);
    ScriptedServer server({Ok(Md5Text(client))});
    EXPECT_EQ(RefreshAgainst(server), RefreshOutcome::kCurrent);
    const auto seen = server.Finish();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].request.rfind("GET /files/kuvaro.exe.md5 HTTP/1.0\r\n", 0), 0u);
    EXPECT_EQ(test::ReadBytes(target), client);
    EXPECT_TRUE(g_boxes.empty());
    // Nothing holds the file any more: the client can be replaced at once.
    EXPECT_TRUE(UniqueFile(::CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)));
}

// The local digest is made while the first digest request is under way; a
// file that changes during a retry's pause must still be compared as it is
// after the pause. Takes one pause.
TEST_F(Refresh, FileChangedDuringTheRetryPauseIsComparedAsItIsNow) {
    test::WriteBytes(target, "old client");
    ScriptedServer server({Script().Send("HTTP/1.0 404 Not Found\r\n\r\n"), Ok(Md5Text(client))});
    // The file changes once the first request is out, so after the first
    // digest of a file this small.
    DWORD changedAt = 0;
    std::thread player([&] {
        if (!server.WaitForRequests(1, kBoundMs)) return;
        test::WriteBytes(target, client);
        changedAt = ::GetTickCount();
    });
    EXPECT_EQ(RefreshAgainst(server), RefreshOutcome::kCurrent);
    player.join();
    const auto seen = server.Finish(kBoundMs);
    ASSERT_EQ(seen.size(), 2u);  // no archive request
    ASSERT_NE(changedAt, 0u) << "no first request";
    EXPECT_LE(changedAt, seen[1].acceptedTick) << "the file changed only once the second attempt was under way";
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(Refresh, MissingOrOldFileIsReplacedByTheVerifiedArchive) {
    for (bool present : {false, true}) {
        SCOPED_TRACE(present ? "old file" : "no file");
        if (present) test::WriteBytes(target, "old client, longer than nothing");
        ScriptedServer server({Ok(Md5Text(client)), Ok(test::GzipBytes(client))});
        EXPECT_EQ(RefreshAgainst(server), RefreshOutcome::kInstalled);
        const auto seen = server.Finish();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].request.rfind("GET /files/kuvaro.exe.gz HTTP/1.0\r\n", 0), 0u);
        EXPECT_EQ(test::ReadBytes(target), client);
        EXPECT_TRUE(g_boxes.empty());
        ::DeleteFileA(target.c_str());
    }
}

// Whatever goes wrong between the download and the replacement, the old file
// stays exactly as it was and the player gets a box that names the cause: a
// target that another program holds for the whole wait is not a bad digest.
TEST_F(Refresh, FailedVerificationKeepsTheOldFileAndShowsTheBox) {
    const std::string archive = test::GzipBytes(client);
    const struct {
        const char* name;
        std::string digest;
        std::string archive;
        bool lockTarget;
        const char* firstLine;
    } cases[] = {
        {"digest of other bytes", Md5Text("other"), archive, false, "kuvaro.exe invalid md5"},
        {"digest with a line end", Md5Text(client) + "\r\n", archive, false, "kuvaro.exe invalid md5"},
        {"cut archive", Md5Text(client), archive.substr(0, archive.size() / 2), false, "kuvaro.exe invalid md5"},
        {"target in use", Md5Text(client), archive, true, "kuvaro.exe is in use by another program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_boxes.clear();
        test::WriteBytes(target, "old client");
        ScriptedServer server({Ok(c.digest), Ok(c.archive)});
        UniqueFile holder;
        if (c.lockTarget)
            holder.reset(::CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                       nullptr));
        EXPECT_EQ(RefreshAgainst(server), RefreshOutcome::kStop);
        holder.reset();
        server.Finish();
        EXPECT_EQ(test::ReadBytes(target), "old client");
        ASSERT_EQ(g_boxes.size(), 1u);
        EXPECT_EQ(g_boxes[0].text,
                  std::string(c.firstLine) + "\r\n\r\n" +
                  "\x81\xA6\x82\xB1\x82\xCC\x83\x47\x83\x89\x81\x5B\x82\xAA\x8F\x6F\x82\xE9\x8F\xEA\x8D\x87\x82\xC9"
                  "\x82\xCD\x83\x52\x83\x93\x83\x73\x83\x85\x81\x5B\x83\x5E\x82\xCC\x8D\xC4\x8B\x4E\x93\xAE\x82\xAA"
                  "\x95\x4B\x97\x76\x82\xC8\x8F\xEA\x8D\x87\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB7");
        EXPECT_EQ(g_boxes[0].caption, "Kuvaro / UPDATING ...");
        EXPECT_EQ(g_boxes[0].flags, static_cast<UINT>(MB_OK | MB_ICONERROR));
        // The player may leave the box up and end the launcher meanwhile.
        EXPECT_EQ(g_boxes[0].tempFilesMeanwhile, tempBefore) << "archive kept while the box is up";
    }
}

TEST_F(Refresh, WindowClosedDuringTheDownloadStopsWithoutABox) {
    test::WriteBytes(target, "old client");
    ClosingSink sink(&running);
    run.sink = &sink;
    ScriptedServer server({Ok(Md5Text(client)), Ok(test::GzipBytes(client))});
    EXPECT_EQ(RefreshAgainst(server), RefreshOutcome::kStop);
    server.Finish();
    EXPECT_EQ(test::ReadBytes(target), "old client");
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(Refresh, WindowClosedWhileTheDigestFailsStopsWithoutRetrying) {
    test::WriteBytes(target, "old client");
    running = false;
    ScriptedServer server({Script().Send("HTTP/1.0 404 Not Found\r\n\r\n"), Script().Send("HTTP/1.0 404 Not Found\r\n\r\n")});
    EXPECT_EQ(RefreshAgainst(server), RefreshOutcome::kStop);
    EXPECT_LE(server.Finish(3000).size(), 2u);
    EXPECT_EQ(test::ReadBytes(target), "old client");
    EXPECT_TRUE(g_boxes.empty());
}

// A digest answer broken off part-way must not leave its bytes in front of
// the next attempt's answer (which would never match, and the player would
// download and then see the box on every start). Takes one pause.
TEST_F(Refresh, BrokenDigestAnswerIsNotKeptForTheRetry) {
    test::WriteBytes(target, client);
    const std::string digest = Md5Text(client);
    ScriptedServer server({Script()
                               .Send("HTTP/1.0 200 OK\r\nContent-Length: 32\r\n\r\n" + digest.substr(0, 10))
                               .Pause(100)
                               .Reset(),
                           Ok(digest)});
    EXPECT_EQ(RefreshAgainst(server), RefreshOutcome::kCurrent);
    EXPECT_EQ(server.Finish(kBoundMs).size(), 2u);  // no archive request
}

}  // namespace
}  // namespace kuvaro
