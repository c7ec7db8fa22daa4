// The refresh over each way an archive can arrive, the arrival faked (no
// archive on the wire): signed and unsigned, whole, resumed within the run
// and kept across starts, with and without the patch step first. Only the
// digest text and the statement come from a scripted server. Also how one
// attempt's end is sorted, where a write the file system refused for the
// file's size is a write failure and never the unpack's own limit.
#include "update/archive_arrival.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "http/download.h"
#include "integrity/md5.h"
#include "support/gzip_bytes.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "update/arrival_attempt.h"
#include "update/refresh_file.h"
#include "update/resumed_archive.h"
#include "update/staging_file.h"
#include "update/streamed_unpack.h"
#include "update/temp_file.h"

namespace kuvaro {
namespace {

using test::Script;
using test::ScriptedServer;

constexpr char kName[] = "kuvaro.exe";
// A throw-away P-256 key and its statement of Content() as kuvaro.exe, release 5.
constexpr char kKeyHex[] =
    "2d562a617e9dfb0437d6613a0386fbb9c2418e8e8957d4d7a9fd7b151888327a"
    "38ecd7d9b6b166746d85b974fb8a6b9fd2bab38b9a40eddb6008a380d0786ccf";
constexpr char kStatementText[] =
    "kuvaro-statement 1\n"
    "key 2d562a617e9dfb0437d6613a0386fbb9c2418e8e8957d4d7a9fd7b151888327a"
    "38ecd7d9b6b166746d85b974fb8a6b9fd2bab38b9a40eddb6008a380d0786ccf\n"
    "name kuvaro.exe\n"
    "size 18000\n"
    "sha256 5ba3d576590a5163b3bf0fdd64c41c51ddd6953fa3687664c01ba440694d21d3\n"
    "release 5\n"
    "signature 6dba801c04e2c6220799b8020a86f12e8d2b4b6022b4f0000db071dd2d6d6115"
    "e4abcc5bdd6ca0a9feb1525229a46f655822405723c62b0c00bafe2e559bc0b7\n";

std::string Content() {
    std::string content;
    for (int i = 0; i < 1000; ++i) content += "the signed client\n";
    return content;
}

PublicKey KeyOf(const char* hex) {
    PublicKey key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
    return key;
}

Script Ok(const std::string& body) {
    return Script().Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string Narrow(const wchar_t* path) { return std::filesystem::path(path).string(); }

void AppendBytes(const std::string& path, const std::string& bytes) {
    test::WriteBytes(path, (std::filesystem::exists(path) ? test::ReadBytes(path) : std::string()) + bytes);
}

enum class Kind { kWhole, kResumed, kKept };
enum class PatchKind { kNone, kApplied, kFallBack };

const char* KindName(Kind kind) {
    return kind == Kind::kWhole ? "whole" : kind == Kind::kResumed ? "resumed" : "kept";
}
const char* PatchName(PatchKind patch) {
    return patch == PatchKind::kNone ? "no patch" : patch == PatchKind::kApplied ? "patch applied" : "patch falls back";
}

struct Box {
    std::string text;
    UINT flags;
};
std::vector<Box> g_boxes;

int RecordBox(HWND, const std::string& text, const char*, UINT flags) {
    g_boxes.push_back({text, flags});
    return IDOK;
}

// Brings the archive as the way of its kind would, from memory: whole in
// one go; resumed in two pieces, the second going on with the first; kept,
// the first start closed half-way (what arrived left for the next start),
// the next going on with it. `ends`, when not kDone, is what every arrival
// ends with instead.
class FakeWay final : public ArrivalWay, public PatchStep {
public:
    FakeWay(Kind kind, PatchKind patch, std::atomic<bool>& running, std::wstring folder)
        : kind_(kind), patch_(patch), running_(running), folder_(std::move(folder)) {}

    std::string archive = test::GzipBytes(Content());
    ArrivalOutcome ends = {ArrivalResult::kDone, 0};
    int arrivals = 0;
    std::vector<std::string> patchesFrom;  // the installed digest each patch step was asked from

    std::unique_ptr<StoredArrival> Stored(const ArchiveRequest& request) const override;
    std::unique_ptr<UnpackedArrival> Unpacked(const ArchiveRequest& request) const override;
    const PatchStep* Patch() const override { return patch_ == PatchKind::kNone ? nullptr : this; }
    bool KeepsAcrossStarts() const override { return kind_ == Kind::kKept; }

    PatchStepResult Apply(const PatchRequest& request, const wchar_t* stagingPath) const override {
        self().patchesFrom.push_back(request.installedDigest);
        if (patch_ == PatchKind::kFallBack) {
            test::WriteBytes(Narrow(stagingPath), "part of a result");
            return PatchStepResult::kFallBack;
        }
        test::WriteBytes(Narrow(stagingPath), Content());
        return PatchStepResult::kApplied;
    }

    Kind kind() const { return kind_; }
    FakeWay& self() const { return const_cast<FakeWay&>(*this); }
    std::atomic<bool>& running() const { return running_; }
    const std::wstring& folder() const { return folder_; }
    // Kept across starts: where the earlier start left its half, empty before it.
    std::wstring keptPath;

private:
    Kind kind_;
    PatchKind patch_;
    std::atomic<bool>& running_;
    std::wstring folder_;
};

class FakeStored final : public StoredArrival {
public:
    FakeStored(const FakeWay& way, const ArchiveRequest& request) : way_(way.self()), request_(request) {}
    ~FakeStored() override {
        if (way_.kind() == Kind::kKept && !stopped_ && !way_.keptPath.empty()) {
            ::DeleteFileW(way_.keptPath.c_str());
            way_.keptPath.clear();
        }
    }
    ArrivalOutcome Bring() override {
        ++way_.arrivals;
        if (way_.ends.result != ArrivalResult::kDone) return way_.ends;
        const std::string& archive = way_.archive;
        const std::size_t half = archive.size() / 2;
        switch (way_.kind()) {
        case Kind::kWhole:
            test::WriteBytes(Narrow(request_.archive->path()), archive);
            return {ArrivalResult::kDone, 0};
        case Kind::kResumed:
            test::WriteBytes(Narrow(request_.archive->path()), archive.substr(0, half));
            AppendBytes(Narrow(request_.archive->path()), archive.substr(half));
            return {ArrivalResult::kDone, 0};
        case Kind::kKept:
            if (way_.keptPath.empty()) {
                way_.keptPath = way_.folder() + L"\\kept-archive";
                test::WriteBytes(Narrow(way_.keptPath.c_str()), archive.substr(0, half));
                way_.running() = false;
                stopped_ = true;
                return {ArrivalResult::kStopped, 0};
            }
            AppendBytes(Narrow(way_.keptPath.c_str()), archive.substr(half));
            return {ArrivalResult::kDone, 0};
        }
        return {ArrivalResult::kStopped, 0};
    }
    const wchar_t* stored() const override {
        return way_.kind() == Kind::kKept ? way_.keptPath.c_str() : request_.archive->path();
    }

private:
    FakeWay& way_;
    const ArchiveRequest& request_;
    bool stopped_ = false;
};

class FakeUnpacked final : public UnpackedArrival {
public:
    FakeUnpacked(const FakeWay& way, const ArchiveRequest& request) : way_(way.self()), request_(request) {
        if (way_.kind() == Kind::kKept && !way_.keptPath.empty())
            staging_.reset(new StagingFile(StagingFile::Existing{}, way_.keptPath));
        else
            staging_.reset(new StagingFile(request.run->stagingFolder.c_str()));
    }
    ArrivalOutcome Bring() override {
        ++way_.arrivals;
        if (way_.ends.result != ArrivalResult::kDone) return way_.ends;
        const std::string& archive = way_.archive;
        const std::size_t half = archive.size() / 2;
        resumed_.reset(new ResumedUnpack(staging_->path(), request_.signedSize));
        if (way_.kind() == Kind::kKept && way_.keptPath.empty()) {
            resumed_->Put(archive.data(), half);
            staging_->Keep();
            way_.keptPath = staging_->path();
            way_.running() = false;
            return {ArrivalResult::kStopped, 0};
        }
        if (way_.kind() == Kind::kKept) way_.keptPath.clear();
        if (way_.kind() == Kind::kResumed) {
            resumed_->Put(archive.data(), half);
            resumed_->Put(archive.data() + half, archive.size() - half);
        } else {
            resumed_->Put(archive.data(), archive.size());
        }
        return {ArrivalResult::kDone, 0};
    }
    StagingFile& staging() override { return *staging_; }
    StreamedUnpack::Result Finish(ContentDigests& digests) override { return resumed_->unpack().Finish(digests); }

private:
    FakeWay& way_;
    const ArchiveRequest& request_;
    std::unique_ptr<StagingFile> staging_;
    std::unique_ptr<ResumedUnpack> resumed_;
};

std::unique_ptr<StoredArrival> FakeWay::Stored(const ArchiveRequest& request) const {
    return std::unique_ptr<StoredArrival>(new FakeStored(*this, request));
}
std::unique_ptr<UnpackedArrival> FakeWay::Unpacked(const ArchiveRequest& request) const {
    return std::unique_ptr<UnpackedArrival>(new FakeUnpacked(*this, request));
}

std::string Environment(const char* name) {
    char value[MAX_PATH] = {};
    ::GetEnvironmentVariableA(name, value, MAX_PATH);
    return value;
}

class Arrival : public ::testing::Test {
protected:
    void SetUp() override {
        g_boxes.clear();
        // A temporary folder of this test's own: launchers of other tests
        // use the prefix's shared one at the same time, and look for what
        // is left there.
        savedTmp = Environment("TMP");
        savedTemp = Environment("TEMP");
        ::SetEnvironmentVariableA("TMP", userTemp.path().string().c_str());
        ::SetEnvironmentVariableA("TEMP", userTemp.path().string().c_str());
        run.running = &running;
        run.stagingFolder = dir.path().wstring();
        run.showBox = RecordBox;
    }
    void TearDown() override {
        EXPECT_TRUE(std::filesystem::is_empty(userTemp.path())) << "temporary file left behind";
        ::SetEnvironmentVariableA("TMP", savedTmp.c_str());
        ::SetEnvironmentVariableA("TEMP", savedTemp.c_str());
    }
    std::vector<std::string> FilesBesideTheTarget() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name != kName && name != std::string(kName) + ".sig") names.push_back(name);
        }
        return names;
    }
    // One start against a server that answers the digest text and, signed,
    // the statement; the requests it was sent.
    RefreshOutcome Start(FakeWay& way, bool signing, std::vector<std::string>& requests) {
        running = true;
        std::vector<Script> answers = {Ok(Md5HexOf(Content().data(), Content().size()))};
        if (signing) answers.push_back(Ok(kStatementText));
        ScriptedServer server(answers);
        run.baseAddress = server.Url("/files/");
        run.arrival = &way;
        run.releaseKeys = signing ? &keys : nullptr;
        const RefreshOutcome outcome = RefreshFile(run, kName, test::Wide(target).c_str());
        for (const auto& seen : server.Finish()) requests.push_back(seen.request.substr(0, seen.request.find('\r')));
        return outcome;
    }

    test::TempDir dir;
    test::TempDir userTemp;
    std::string savedTmp, savedTemp;
    const std::string target = dir.File(kName);
    std::atomic<bool> running{true};
    std::vector<PublicKey> keys = {KeyOf(kKeyHex)};
    RefreshRun run;
};

TEST_F(Arrival, EveryWayInstallsTheCheckedFileAndLeavesNothingBehind) {
    const std::string old = "the old client";
    const std::string oldDigest = Md5HexOf(old.data(), old.size());
    for (bool signing : {false, true})
        for (Kind kind : {Kind::kWhole, Kind::kResumed, Kind::kKept})
            for (PatchKind patch : {PatchKind::kNone, PatchKind::kApplied, PatchKind::kFallBack}) {
                SCOPED_TRACE(std::string(signing ? "signed, " : "unsigned, ") + KindName(kind) + ", " +
                             PatchName(patch));
                g_boxes.clear();
                test::WriteBytes(target, old);
                ::DeleteFileA((target + ".sig").c_str());
                FakeWay way(kind, patch, running, dir.path().wstring());
                std::vector<std::string> requests;
                const std::vector<std::string> expected =
                    signing ? std::vector<std::string>{"GET /files/kuvaro.exe.md5 HTTP/1.0",
                                                       "GET /files/kuvaro.exe.sig HTTP/1.0"}
                            : std::vector<std::string>{"GET /files/kuvaro.exe.md5 HTTP/1.0"};
                // Kept without a patch that applies: the first start is closed
                // half-way, leaving the target as it was and no box.
                const bool firstStartCut = kind == Kind::kKept && patch != PatchKind::kApplied;
                if (firstStartCut) {
                    EXPECT_EQ(Start(way, signing, requests), RefreshOutcome::kStop);
                    EXPECT_EQ(test::ReadBytes(target), old);
                    EXPECT_TRUE(g_boxes.empty());
                    EXPECT_FALSE(way.keptPath.empty());
                    EXPECT_EQ(FilesBesideTheTarget().size(), 1u) << "the half that arrived is kept";
                    EXPECT_EQ(requests, expected);
                    requests.clear();
                }
                EXPECT_EQ(Start(way, signing, requests), RefreshOutcome::kInstalled);
                EXPECT_EQ(requests, expected);
                EXPECT_EQ(test::ReadBytes(target), Content());
                EXPECT_TRUE(g_boxes.empty());
                EXPECT_EQ(FilesBesideTheTarget(), std::vector<std::string>{}) << "staging file left behind";
                EXPECT_EQ(std::filesystem::exists(target + ".sig"), signing);
                if (signing) EXPECT_EQ(test::ReadBytes(target + ".sig"), kStatementText);
                const std::size_t starts = firstStartCut ? 2u : 1u;
                EXPECT_EQ(way.patchesFrom, patch == PatchKind::kNone ? std::vector<std::string>{}
                                                                 : std::vector<std::string>(starts, oldDigest));
                EXPECT_EQ(way.arrivals, patch == PatchKind::kApplied ? 0 : static_cast<int>(starts));
            }
}

// Each way's end that is not the whole archive, as the player is told it:
// the target keeps its old content, and nothing is left beside it.
TEST_F(Arrival, AnArrivalThatEndsEarlyIsToldByItsCause) {
    const struct {
        const char* name;
        ArrivalOutcome ends;
        bool signing;
        const char* firstLine;  // null: no box
        RefreshOutcome outcome = RefreshOutcome::kStop;
    } cases[] = {
        {"stopped", {ArrivalResult::kStopped, 0}, false, nullptr},
        {"stopped, signed", {ArrivalResult::kStopped, 0}, true, nullptr},
        // An answer, told apart from a stop for those who remember it.
        {"not published", {ArrivalResult::kNotPublished, 0}, false, nullptr, RefreshOutcome::kNotPublished},
        {"write failed", {ArrivalResult::kWriteFailed, ERROR_ACCESS_DENIED}, false, "kuvaro.exe invalid md5"},
        {"a file-system size limit, signed", {ArrivalResult::kWriteFailed, ERROR_FILE_TOO_LARGE}, true,
         "kuvaro.exe invalid md5"},
        {"past the signed size", {ArrivalResult::kPastSignedSize, 0}, true, "kuvaro.exe invalid signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_boxes.clear();
        test::WriteBytes(target, "old client");
        FakeWay way(Kind::kWhole, PatchKind::kNone, running, dir.path().wstring());
        way.ends = c.ends;
        std::vector<std::string> requests;
        EXPECT_EQ(Start(way, c.signing, requests), c.outcome);
        EXPECT_EQ(test::ReadBytes(target), "old client");
        EXPECT_EQ(FilesBesideTheTarget(), std::vector<std::string>{});
        if (!c.firstLine) {
            EXPECT_TRUE(g_boxes.empty());
            continue;
        }
        ASSERT_EQ(g_boxes.size(), 1u);
        EXPECT_EQ(g_boxes[0].text.substr(0, g_boxes[0].text.find('\r')), c.firstLine);
    }
}

// The unpack's own limit is a code no failed write can leave: a write the
// file system refuses for the file's size (ERROR_FILE_TOO_LARGE, as on a
// FAT32 volume) is a write failure, not an archive past the signed size.
TEST(ArrivalAttempt, AWriteRefusedForItsSizeIsAWriteFailureNotThePastSignedSize) {
    const std::int32_t failed = DownloadResult(ERROR_FILE_TOO_LARGE);
    const struct {
        const char* name;
        std::int32_t result;
        std::int32_t unpackError;
        bool mayBeUnpublished;
        bool ends;
        ArrivalResult outcome;
        std::uint32_t error;
    } cases[] = {
        {"taken", 0, 0, false, false, ArrivalResult::kDone, 0},
        {"a file-system size limit", failed, ERROR_FILE_TOO_LARGE, false, true, ArrivalResult::kWriteFailed,
         ERROR_FILE_TOO_LARGE},
        {"past the signed size", StreamedUnpack::kPastLimit, StreamedUnpack::kPastLimit, false, true,
         ArrivalResult::kPastSignedSize, 0},
        {"disk full", DownloadResult(ERROR_DISK_FULL), ERROR_DISK_FULL, false, true, ArrivalResult::kDiskFull,
         ERROR_DISK_FULL},
        {"another write error is tried again", DownloadResult(ERROR_ACCESS_DENIED), ERROR_ACCESS_DENIED, false,
         false, ArrivalResult::kDone, 0},
        {"a cut answer is tried again", RPC_E_INVALID_DATA, 0, false, false, ArrivalResult::kDone, 0},
        {"a 404 for a file that may be left out", kHttpNotFound, 0, true, true, ArrivalResult::kNotPublished, 0},
        {"a 404 for a program file is tried again", kHttpNotFound, 0, false, false, ArrivalResult::kDone, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AttemptEnd end = SortUnpackAttempt(c.result, c.unpackError, c.mayBeUnpublished);
        EXPECT_EQ(end.ends, c.ends);
        if (!c.ends) continue;
        EXPECT_EQ(end.outcome.result, c.outcome);
        EXPECT_EQ(end.outcome.error, c.error);
    }
    // The stored archive's attempts end only for an answer that it is left out.
    EXPECT_TRUE(SortStoreAttempt(kHttpNotFound, true).ends);
    EXPECT_FALSE(SortStoreAttempt(kHttpNotFound, false).ends);
    EXPECT_FALSE(SortStoreAttempt(DownloadResult(ERROR_DISK_FULL), true).ends);
    // A download made in the background ends at a full disk instead of
    // filling it again after every pause; nothing else ends it early.
    const struct {
        const char* name;
        std::int32_t result;
        bool ends;
        ArrivalResult outcome;
        std::uint32_t error;
    } background[] = {
        {"disk full", DownloadResult(ERROR_DISK_FULL), true, ArrivalResult::kDiskFull, ERROR_DISK_FULL},
        {"the handle's disk full", DownloadResult(ERROR_HANDLE_DISK_FULL), true, ArrivalResult::kDiskFull,
         ERROR_HANDLE_DISK_FULL},
        {"the bare error number is no download result", ERROR_DISK_FULL, false, ArrivalResult::kDone, 0},
        {"another write error is tried again", DownloadResult(ERROR_ACCESS_DENIED), false, ArrivalResult::kDone, 0},
        {"a cut connection is tried again", DownloadResult(WSAECONNRESET), false, ArrivalResult::kDone, 0},
        {"a cut body is tried again", RPC_E_INVALID_DATA, false, ArrivalResult::kDone, 0},
        {"a proxy that cannot reach the server is tried again", kProxyUnavailable, false, ArrivalResult::kDone, 0},
    };
    for (const auto& c : background) {
        SCOPED_TRACE(c.name);
        const AttemptEnd end = SortStoreAttempt(c.result, false, true);
        EXPECT_EQ(end.ends, c.ends);
        if (!c.ends) continue;
        EXPECT_EQ(end.outcome.result, c.outcome);
        EXPECT_EQ(end.outcome.error, c.error);
    }
}

// What the unpack leaves in its error() at its limit is the code the
// sorting reads as past the signed size, and none a system error can be.
TEST(ArrivalAttempt, TheUnpacksLimitIsItsOwnCode) {
    test::TempDir dir;
    const std::string path = dir.File("unpacked");
    test::WriteBytes(path, "");
    const std::string archive = test::GzipBytes(Content());
    StreamedUnpack unpack(test::Wide(path).c_str(), Content().size() - 1);
    EXPECT_FALSE(unpack.Put(archive.data(), archive.size()));
    EXPECT_EQ(unpack.error(), StreamedUnpack::kPastLimit);
    EXPECT_EQ(SortUnpackAttempt(DownloadResult(unpack.error()), unpack.error(), false).outcome.result,
              ArrivalResult::kPastSignedSize);
    for (std::int32_t system : std::initializer_list<std::int32_t>{ERROR_FILE_TOO_LARGE, ERROR_DISK_FULL,
                                                                   ERROR_WRITE_FAULT, WSAECONNRESET}) {
        EXPECT_NE(StreamedUnpack::kPastLimit, system);
        EXPECT_NE(StreamedUnpack::kPastLimit, DownloadResult(system));
    }
    EXPECT_LT(StreamedUnpack::kPastLimit, 0) << "carried as it is by DownloadResult";
}

}  // namespace
}  // namespace kuvaro
