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
// program holds, and no full disk. One the system refuses for a lasting
// reason is remembered at once; one that may work another time is counted,
// and the next start tries it again; one that failed through no fault of its
// own leaves no record.
TEST_F(LauncherRules, AFailedHandoverIsAFailureOfItsOwnAndOnlyALastingOneIsRememberedAtOnce) {
    const std::string staged = dir.File("staged.exe");
    const std::string bytes = "the new launcher";
    test::WriteBytes(staged, bytes);
    const std::string digest = Md5Text(bytes);
    const struct {
        const char* what;
        HandoverResult answer;
        std::string record;  // empty: none written
        bool nextRefuses;
    } cases[] = {
        {"refused start, access denied", {ERROR_ACCESS_DENIED, LauncherFault::kRefused}, digest, true},
        {"refused start, not a program", {ERROR_BAD_EXE_FORMAT, LauncherFault::kRefused}, digest, true},
        {"silent for the whole limit", {kSuccessorSilent, LauncherFault::kNotTakenOver}, digest + " 1", false},
        {"start cut short", {ERROR_INTERNAL_ERROR, LauncherFault::kNotTakenOver}, digest + " 1", false},
        {"ended early", {kSuccessorEnded, LauncherFault::kNone}, "", false},
        {"a window closed meanwhile", {kHandoverCancelled, LauncherFault::kNone}, "", false},
        {"no lock to pass on, sharing violation", {ERROR_SHARING_VIOLATION, LauncherFault::kNone}, "", false},
        {"no lock to pass on, disk full", {ERROR_DISK_FULL, LauncherFault::kNone}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(RecordPath());
        g_answer = c.answer;
        std::atomic<bool> running{true};
        LauncherFileRules rules(Installed(), ScriptedHandOver);
        const Placement placed = rules.Place(test::Wide(staged).c_str(), Installed().c_str(), &running);
        EXPECT_EQ(placed.result, PlaceResult::kFailed);
        EXPECT_EQ(placed.error, c.answer.error);
        EXPECT_EQ(Remembered() ? test::ReadBytes(RecordPath()) : std::string(), c.record);
        // The next start's rules refuse exactly the remembered launcher, and
        // forget it when another is published.
        LauncherFileRules next(Installed(), ScriptedHandOver);
        EXPECT_EQ(next.Refuses(digest), c.nextRefuses);
        EXPECT_EQ(Remembered(), !c.record.empty());
        LauncherFileRules later(Installed(), ScriptedHandOver);
        EXPECT_FALSE(later.Refuses(Md5Text("another launcher")));
        EXPECT_FALSE(Remembered()) << "the record outlived the launcher it was of";
    }
}

TEST_F(LauncherRules, ALauncherThatTookOverIsInPlaceAndItsRecordIsRemoved) {
    const std::string staged = dir.File("staged.exe");
    test::WriteBytes(staged, "the new launcher");
    for (const bool counted : {false, true}) {
        SCOPED_TRACE(counted ? "after a start it did not take over in" : "no record");
        g_handedBytes.clear();
        if (counted) test::WriteBytes(RecordPath(), Md5Text("the new launcher") + " 2");
        std::atomic<bool> running{true};
        LauncherFileRules rules(Installed(), ScriptedHandOver);
        EXPECT_FALSE(rules.Refuses(Md5Text("the new launcher")));
        const Placement placed = rules.Place(test::Wide(staged).c_str(), Installed().c_str(), &running);
        EXPECT_EQ(placed.result, PlaceResult::kPlaced);
        EXPECT_EQ(placed.error, 0u);
        EXPECT_EQ(g_handedBytes, std::vector<std::string>{"the new launcher"});
        EXPECT_FALSE(Remembered());
    }
}

// A record that does not hold refuses nothing and is removed as one of
// another launcher is: at worst the launcher fetches once more.
TEST_F(LauncherRules, OnlyAWholeRecordOfThePublishedLauncherRefusesItAndAnyOtherIsRemoved) {
    const std::string digest = Md5Text("the new launcher");
    const struct {
        const char* what;
        std::string record;
        bool refuses;
        bool kept;
    } cases[] = {
        {"a lasting refusal", digest, true, true},
        {"one start it did not take over in", digest + " 1", false, true},
        {"every start allowed", digest + " " + std::to_string(kTakeOverTries), true, true},
        {"one character short", digest.substr(1), false, false},
        {"one character more", digest + "\n", false, false},
        {"empty", "", false, false},
        {"another launcher's", Md5Text("another launcher"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteBytes(RecordPath(), c.record);
        LauncherFileRules rules(Installed(), ScriptedHandOver);
        EXPECT_EQ(rules.Refuses(digest), c.refuses);
        EXPECT_EQ(Remembered(), c.kept);
    }
    std::filesystem::remove(RecordPath());
    EXPECT_FALSE(LauncherFileRules(Installed(), ScriptedHandOver).Refuses(digest)) << "no record at all";
    EXPECT_FALSE(Remembered());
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
    // One start's refresh of the launcher's own file.
    RefreshOutcome RefreshAgainst(ScriptedServer& server,
                                  LauncherFileRules::HandOver handOver = ScriptedHandOver) {
        run.baseAddress = server.Url("/files/");
        LauncherFileRules rules(Installed(), handOver);
        return RefreshFile(run, rules, kLauncherName, Installed().c_str());
    }
    std::string Record() const { return Remembered() ? test::ReadBytes(RecordPath()) : std::string(); }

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
        EXPECT_EQ(RefreshAgainst(server), RefreshOutcome::kNotPublished);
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
        g_answer = takesOver ? HandoverResult{} : HandoverResult{ERROR_ACCESS_DENIED, LauncherFault::kRefused};
        ScriptedServer server({Ok(Md5Text(published)), Ok(test::GzipBytes(published))});
        EXPECT_EQ(RefreshAgainst(server), takesOver ? RefreshOutcome::kInstalled : RefreshOutcome::kStop);
        server.Finish();
        // Handed over once, the checked new launcher and nothing else.
        EXPECT_EQ(g_handedBytes, std::vector<std::string>{published});
        EXPECT_EQ(Remembered(), !takesOver);
    }
}

// Starts one after the other in which the new launcher does not take over
// in time (a slow proxy, a sign-in prompt): it is fetched and tried at
// kTakeOverTries starts, then no more while it is published; another one
// published is fetched at once, and takes over.
TEST_F(LauncherRefresh, ALauncherThatDoesNotTakeOverIsTriedAtABoundedNumberOfStartsThenRemembered) {
    g_answer = HandoverResult{kSuccessorSilent, LauncherFault::kNotTakenOver};
    for (std::uint32_t start = 1; start <= kTakeOverTries + 1; ++start) {
        SCOPED_TRACE(start);
        g_handedBytes.clear();
        ScriptedServer server({Ok(Md5Text(published)), Ok(test::GzipBytes(published)), NotFound()});
        EXPECT_EQ(RefreshAgainst(server), RefreshOutcome::kStop);
        const bool tried = start <= kTakeOverTries;
        EXPECT_EQ(RequestsMade(server), tried ? 2u : 1u);
        EXPECT_EQ(g_handedBytes.size(), tried ? 1u : 0u);
        EXPECT_EQ(Record(), Md5Text(published) + " " + std::to_string(tried ? start : kTakeOverTries));
    }
    const std::string another = test::PatternBytes(6000);
    g_answer = HandoverResult{};
    g_handedBytes.clear();
    ScriptedServer server({Ok(Md5Text(another)), Ok(test::GzipBytes(another))});
    EXPECT_EQ(RefreshAgainst(server), RefreshOutcome::kInstalled);
    server.Finish();
    EXPECT_EQ(g_handedBytes, std::vector<std::string>{another});
    EXPECT_FALSE(Remembered());
}

// The same with the real handover on a clock that jumps: the take-over
// limit passes in an instant, against a new launcher that starts and never
// takes over.
std::uint32_t g_jumpingNow = 0;
const WaitClock kJumpingClock = {[] { return g_jumpingNow += kTakeOverLimitMs / 4; }, [] {}};

HandoverResult HandOverOnAJumpingClock(const wchar_t* stagedImage, const wchar_t* target,
                                       const std::atomic<bool>* running) {
    return HandOverTo(stagedImage, target, running, kJumpingClock);
}

TEST_F(LauncherRefresh, ANewLauncherHeldPastTheTakeOverLimitIsTriedAgainAtTheNextStart) {
    // The lock the launcher holds while it works, which the handover passes on.
    UniqueMutex lock(::CreateMutexA(nullptr, FALSE, kSingleInstanceLock));
    ASSERT_TRUE(lock);
    const std::wstring own = OwnProgramPath();
    const std::string silent =
        test::ReadBytes(test::Narrow(own.substr(0, own.find_last_of(L"\\/") + 1) + L"silent_successor.exe"));
    ASSERT_FALSE(silent.empty());
    {
        ScriptedServer server({Ok(Md5Text(silent)), Ok(test::GzipBytes(silent))});
        EXPECT_EQ(RefreshAgainst(server, HandOverOnAJumpingClock), RefreshOutcome::kStop);
        server.Finish();
    }
    EXPECT_EQ(Record(), Md5Text(silent) + " 1");
    // The next start, with a new launcher that takes over at once.
    ScriptedServer server({Ok(Md5Text(silent)), Ok(test::GzipBytes(silent))});
    EXPECT_EQ(RefreshAgainst(server), RefreshOutcome::kInstalled);
    server.Finish();
    EXPECT_EQ(g_handedBytes, std::vector<std::string>{silent});
    EXPECT_FALSE(Remembered());
}

}  // namespace
}  // namespace kuvaro
