// The launcher's own file: what its rules decide, alone and inside a refresh,
// with the handover itself replaced by a scripted one.
#include "update/self_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "integrity/md5.h"
#include "support/gzip_bytes.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace kuvaro {
namespace {

using test::Script;
using test::ScriptedServer;

constexpr char kLauncherName[] = "kuvaro-launcher.exe";

// The scripted handover: what it answers, and what it was handed.
HandoverResult g_answer;
std::vector<std::string> g_handedBytes;  // the staged image's bytes, one entry per handover

HandoverResult ScriptedHandOver(const wchar_t* stagedImage, const wchar_t*, const std::atomic<bool>*) {
    g_handedBytes.push_back(test::ReadBytes(test::Narrow(stagedImage)));
    return g_answer;
}

int g_boxes = 0;
int CountBox(HWND, const std::string&, const char*, UINT) {
    ++g_boxes;
    return IDOK;
}

std::string Md5Text(const std::string& bytes) { return Md5HexOf(bytes.data(), bytes.size()); }

Script Ok(const std::string& body) {
    return Script().Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

Script NotFound() { return Script().Send("HTTP/1.0 404 Not Found\r\n\r\n"); }

// The requests a refresh made: all of them are answered by the time it
// returns. The server keeps scripts for a request that should not come, so
// that one is counted instead of retried for good.
std::size_t RequestsMade(ScriptedServer& server) {
    const std::size_t made = server.Connections().size();
    server.Finish(0);
    return made;
}

class LauncherRules : public ::testing::Test {
protected:
    void SetUp() override {
        g_answer = HandoverResult{};
        g_handedBytes.clear();
        g_boxes = 0;
    }
    std::wstring Installed() const { return dir.WideFile(kLauncherName); }
    std::string RecordPath() const { return dir.File(std::string(kLauncherName) + ".failed"); }
    bool Remembered() const { return std::filesystem::exists(RecordPath()); }

    test::TempDir dir;
};

// Whatever the system's error, a launcher that did not take over is told as
// a failed handover: an access denied from its start is no file that another
// program holds, and no full disk. Only one the same program would fail
// again is remembered, by its digest text.
TEST_F(LauncherRules, AFailedHandoverIsAFailureOfItsOwnAndOnlyALastingOneIsRemembered) {
    const struct {
        const char* what;
        HandoverResult answer;
    } cases[] = {
        {"refused start, access denied", {ERROR_ACCESS_DENIED, true}},
        {"refused start, not a program", {ERROR_BAD_EXE_FORMAT, true}},
        {"silent for the whole limit", {kSuccessorSilent, true}},
        {"ended early", {kSuccessorEnded, false}},
        {"a window closed meanwhile", {kHandoverCancelled, false}},
        {"no lock to pass on, sharing violation", {ERROR_SHARING_VIOLATION, false}},
        {"no lock to pass on, disk full", {ERROR_DISK_FULL, false}},
    };
    const std::string staged = dir.File("staged.exe");
    const std::string bytes = "the new launcher";
    test::WriteBytes(staged, bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(RecordPath());
        g_answer = c.answer;
        std::atomic<bool> running{true};
        LauncherFileRules rules(Installed(), ScriptedHandOver);
        const Placement placed = rules.Place(test::Wide(staged).c_str(), Installed().c_str(), &running);
        EXPECT_EQ(placed.result, PlaceResult::kFailed);
        EXPECT_EQ(placed.error, c.answer.error);
        EXPECT_EQ(Remembered(), c.answer.successorFailed);
        // The next start's rules refuse exactly the remembered launcher.
        const LauncherFileRules next(Installed(), ScriptedHandOver);
        EXPECT_EQ(next.Refuses(Md5Text(bytes)), c.answer.successorFailed);
        EXPECT_FALSE(next.Refuses(Md5Text("another launcher")));
    }
}

TEST_F(LauncherRules, ALauncherThatTookOverIsInPlaceAndNothingIsRemembered) {
    const std::string staged = dir.File("staged.exe");
    test::WriteBytes(staged, "the new launcher");
    std::atomic<bool> running{true};
    LauncherFileRules rules(Installed(), ScriptedHandOver);
    const Placement placed = rules.Place(test::Wide(staged).c_str(), Installed().c_str(), &running);
    EXPECT_EQ(placed.result, PlaceResult::kPlaced);
    EXPECT_EQ(placed.error, 0u);
    EXPECT_EQ(g_handedBytes, std::vector<std::string>{"the new launcher"});
    EXPECT_FALSE(Remembered());
}

// A record of any other length than a digest text's is read as none: at
// worst the launcher fetches once more.
TEST_F(LauncherRules, OnlyARecordOfADigestTextsLengthRefusesAnything) {
    const std::string digest = Md5Text("the new launcher");
    const struct {
        const char* what;
        std::string record;
        bool refuses;
    } cases[] = {
        {"a digest text", digest, true},
        {"one character short", digest.substr(1), false},
        {"one character more", digest + "\n", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteBytes(RecordPath(), c.record);
        const LauncherFileRules rules(Installed(), ScriptedHandOver);
        EXPECT_EQ(rules.Refuses(digest), c.refuses);
        EXPECT_EQ(rules.Refuses(digest.substr(1)), false);
    }
    std::filesystem::remove(RecordPath());
    EXPECT_FALSE(LauncherFileRules(Installed(), ScriptedHandOver).Refuses(digest)) << "no record at all";
}

TEST_F(LauncherRules, AFolderThatTakesNoNewFileIsFoundOutAndLeftAsItWas) {
    LauncherFileRules rules(Installed(), ScriptedHandOver);
    EXPECT_TRUE(rules.MayInstall(dir.path().wstring().c_str()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the probe left a file behind";
    EXPECT_FALSE(rules.MayInstall(dir.WideFile("no such folder").c_str()));
}

// The rules inside a whole refresh against a server: a launcher the service
// leaves out, one remembered as failed, one that takes over, one that
// cannot. None of them ever shows a box.
class LauncherRefresh : public LauncherRules {
protected:
    void SetUp() override {
        LauncherRules::SetUp();
        test::WriteBytes(test::Narrow(Installed()), "the running launcher");
        run.running = &running;
        run.stagingFolder = dir.path().wstring();
        run.showBox = CountBox;
    }
    void TearDown() override {
        EXPECT_EQ(g_boxes, 0) << "the launcher's own file showed a box";
        EXPECT_EQ(test::ReadBytes(test::Narrow(Installed())), "the running launcher")
            << "the installed launcher is replaced only by the one that took over";
    }
    RefreshOutcome RefreshAgainst(ScriptedServer& server) {
        run.baseAddress = server.Url("/files/");
        LauncherFileRules rules(Installed(), ScriptedHandOver);
        return RefreshFile(run, rules, kLauncherName, Installed().c_str());
    }

    const std::string published = test::PatternBytes(5000);
    std::atomic<bool> running{true};
    RefreshRun run;
};

TEST_F(LauncherRefresh, ALauncherTheServiceLeavesOutEndsTheRefreshAtOnce) {
    const struct {
        const char* what;
        std::vector<Script> answers;
        std::size_t requests;
    } cases[] = {
        {"no digest text", {NotFound(), NotFound(), NotFound()}, 1},
        {"no archive", {Ok(Md5Text(published)), NotFound(), NotFound()}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(c.answers);
        EXPECT_EQ(RefreshAgainst(server), RefreshOutcome::kStop);
        EXPECT_EQ(RequestsMade(server), c.requests) << "a 404 was retried";
        EXPECT_TRUE(g_handedBytes.empty());
    }
}

TEST_F(LauncherRefresh, ARememberedLauncherIsNotFetchedAgain) {
    test::WriteBytes(RecordPath(), Md5Text(published));
    ScriptedServer server({Ok(Md5Text(published)), Ok(test::GzipBytes(published))});
    EXPECT_EQ(RefreshAgainst(server), RefreshOutcome::kStop);
    EXPECT_EQ(RequestsMade(server), 1u) << "the archive was fetched";
    EXPECT_TRUE(g_handedBytes.empty());
}

TEST_F(LauncherRefresh, ANewLauncherThatTakesOverIsInstalledAndOneThatCannotIsRememberedQuietly) {
    for (const bool takesOver : {true, false}) {
        SCOPED_TRACE(takesOver ? "takes over" : "refused by the system");
        g_handedBytes.clear();
        std::filesystem::remove(RecordPath());
        g_answer = takesOver ? HandoverResult{} : HandoverResult{ERROR_ACCESS_DENIED, true};
        ScriptedServer server({Ok(Md5Text(published)), Ok(test::GzipBytes(published))});
        EXPECT_EQ(RefreshAgainst(server), takesOver ? RefreshOutcome::kInstalled : RefreshOutcome::kStop);
        server.Finish();
        // Handed over once, the checked new launcher and nothing else.
        EXPECT_EQ(g_handedBytes, std::vector<std::string>{published});
        EXPECT_EQ(Remembered(), !takesOver);
    }
}

}  // namespace
}  // namespace kuvaro
