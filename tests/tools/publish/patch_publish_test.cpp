// Patches as the operator's tool publishes them beside the archives, and
// as check holds them to the published files.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <sstream>

#include "check/check_command.h"
#include "integrity/binary_patch.h"
#include "integrity/md5.h"
#include "publish/patch_maker.h"
#include "publish/publisher.h"
#include "support/temp_dir.h"

namespace kuvaro::publish {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::WriteBytes;

// A program of some size whose builds differ the way rebuilds do: the same
// code, a few bytes inserted near the start and some changed in between.
std::string Build(int version) {
    // The seed is fixed and the standard sets this engine's output, so equal versions give equal
    // bytes. That is why tests may call Build(2) again instead of keeping the first result, and
    // still get the digest that appears in a patch name.
    std::mt19937 generator(7);
    std::string code;
    for (int i = 0; i < 60000; ++i) code.push_back(static_cast<char>(generator() % 23));
    for (int v = 1; v <= version; ++v) {
        // Edits pile up: Build(3) also carries the edits of 1 and 2. For v = 1, nine bytes go in
        // at 100 and shift all that follows; then the bytes at 500, 4501, 8502 and so on, fifteen
        // in all, are set to 1. The result has both moved and altered stretches, yet stays close
        // to the build before it.
        code.insert(100 * v, "version " + std::to_string(v));
        for (std::size_t at = 500 * v; at < code.size(); at += 4001) code[at] = static_cast<char>(v);
    }
    return test::AsProgram(code);
}

std::string Digest(const std::string& bytes) { return Md5HexOf(bytes.data(), bytes.size()); }
// The name depends on the old file's bytes, not on a release number, so comparing names is enough
// to tell which build a patch starts from.
std::string PatchFrom(const std::string& bytes) { return "kuvaro.exe.from-" + Digest(bytes) + ".kpatch"; }

class PatchPublish : public ::testing::Test {
protected:
    // Only the source folder is made here; the web root comes into being with the first publish.
    void SetUp() override { fs::create_directories(source); }

    // Each call replaces the single source file, so successive calls act as successive builds
    // against the same web root. Both streams are emptied first, which means a later search in
    // `out` sees the report of the last run alone.
    int Publish(const std::string& client, std::vector<std::string> extra = {}) {
        WriteBytes((source / "kuvaro.exe").string(), client);
        std::vector<std::string> args{"--source", source.string(), "--webroot", webRoot.string(), "--base-url",
                                      "http://h/client/"};
        args.insert(args.end(), extra.begin(), extra.end());
        out.str("");
        err.str("");
        return RunPublish(args, out, err);
    }
    // The error stream is local and dropped, so tests judge a check by its exit code and by
    // checkOut, which holds the latest run only.
    int Check() {
        checkOut.str("");
        std::ostringstream checkErr;
        return check::RunCheckCommand({"--webroot", webRoot.string()}, checkOut, checkErr);
    }
    // The iterator throws if the folder does not exist. An empty set therefore means a folder that
    // is there but holds no patch, not a publish that went nowhere.
    std::set<std::string> PatchesIn(const fs::path& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".kpatch") names.insert(entry.path().filename().string());
        return names;
    }
    // The file that `patch`, applied to `old`, yields: what a launcher gets.
    std::string Applied(const fs::path& patch, const std::string& old) const;

    // Must stay ahead of source and webRoot: members are initialised in declaration order, and
    // both of their initialisers read temp.path().
    test::TempDir temp;
    fs::path source = fs::path(temp.path()) / "source";
    fs::path webRoot = fs::path(temp.path()) / "www";
    std::ostringstream out, err, checkOut;
};

std::string PatchPublish::Applied(const fs::path& patch, const std::string& old) const {
    struct Old : PatchOldFile {
        const std::string& bytes;
        explicit Old(const std::string& b) : bytes(b) {}
        // A read that would pass the end is refused whole, never shortened, so a patch that points
        // beyond the old file gets no bytes for that read.
        bool ReadAt(std::uint64_t offset, unsigned char* into, std::size_t length) override {
            if (offset + length > bytes.size()) return false;
            std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                      bytes.begin() + static_cast<std::ptrdiff_t>(offset + length), into);
            return true;
        }
        std::uint64_t size() const override { return bytes.size(); }
    } reader(old);
    struct Sink : PatchSink {
        std::string bytes;
        bool Write(const unsigned char* data, std::size_t length) override {
            bytes.append(reinterpret_cast<const char*>(data), length);
            return true;
        }
    } sink;
    PatchApplier applier(reader, sink);
    const std::string bytes = ReadBytes(patch.string());
    // Finish runs only if Feed accepted the whole patch. On either failure the bytes already in
    // the sink are dropped, and the text returned instead cannot equal a Build, so the caller's
    // comparison fails.
    if (applier.Feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != kPatchOk ||
        applier.Finish() != kPatchOk)
        return "(refused)";
    return sink.bytes;
}

TEST_F(PatchPublish, EachReleaseGetsPatchesFromTheLastReleasesFiles) {
    // The web root carries over between rounds: each publish finds the folders of the earlier
    // ones, and with a reach of 2 the fourth may draw on r3 and r2.
    for (int version = 1; version <= 4; ++version)
        ASSERT_EQ(Publish(Build(version), {"--versioned", "--patches-from", "2"}), kExitOk) << err.str();
    const fs::path r4 = webRoot / "client/r4";
    // From r3's and r2's clients, not r1's: two releases back.
    EXPECT_EQ(PatchesIn(r4), (std::set<std::string>{PatchFrom(Build(3)), PatchFrom(Build(2))}));
    for (int version : {2, 3}) {
        SCOPED_TRACE(version);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both programs, some 60000
        // bytes each, on a mismatch.
        EXPECT_TRUE(Applied(r4 / PatchFrom(Build(version)), Build(version)) == Build(4));
        // A patch is a small share of the archive it saves.
        EXPECT_LT(fs::file_size(r4 / PatchFrom(Build(version))) * 10, fs::file_size(r4 / "kuvaro.exe.gz"));
    }
    EXPECT_NE(out.str().find("kuvaro.exe: patch from " + Digest(Build(3)) + " (r3)"), std::string::npos)
        << out.str();
    EXPECT_EQ(Check(), check::kCheckHealthy) << checkOut.str();

    // Without the option, none, as with 0: only launchers built for them
    // ask for patches, and the operator knows which ones the players have.
    ASSERT_EQ(Publish(Build(5), {"--versioned"}), kExitOk) << err.str();
    EXPECT_EQ(PatchesIn(webRoot / "client/r5"), std::set<std::string>{});
    ASSERT_EQ(Publish(Build(6), {"--versioned", "--patches-from", "0"}), kExitOk) << err.str();
    EXPECT_EQ(PatchesIn(webRoot / "client/r6"), std::set<std::string>{});
    // r5 and r6 were published without patches, yet both serve as starting points here. What
    // counts is the client a release holds, not whether it has patches of its own.
    ASSERT_EQ(Publish(Build(7), {"--versioned", "--patches-from", "3"}), kExitOk) << err.str();
    EXPECT_EQ(PatchesIn(webRoot / "client/r7"),
              (std::set<std::string>{PatchFrom(Build(6)), PatchFrom(Build(5)), PatchFrom(Build(4))}));
}

TEST_F(PatchPublish, AFixedFolderKeepsOnlyPatchesToTheFileItNowHolds) {
    const fs::path folder = webRoot / "client";
    ASSERT_EQ(Publish(Build(1), {"--patches-from", "3"}), kExitOk) << err.str();
    EXPECT_EQ(PatchesIn(folder), std::set<std::string>{});
    // Without --versioned each publish replaces the client in the same folder, so at most one
    // earlier file is at hand. The reach of 3 still yields a single patch here, from Build(1).
    ASSERT_EQ(Publish(Build(2), {"--patches-from", "3"}), kExitOk) << err.str();
    EXPECT_EQ(PatchesIn(folder), std::set<std::string>{PatchFrom(Build(1))});
    // Unchanged: the patch to it stays, untouched.
    const auto stamp = fs::last_write_time(folder / PatchFrom(Build(1)));
    ASSERT_EQ(Publish(Build(2), {"--patches-from", "3"}), kExitOk) << err.str();
    EXPECT_EQ(fs::last_write_time(folder / PatchFrom(Build(1))), stamp);
    // A new file: the patch from the previous one, and none that leads to
    // a file no longer offered.
    ASSERT_EQ(Publish(Build(3), {"--patches-from", "3"}), kExitOk) << err.str();
    // The patch from Build(1) produces Build(2), which this publish has just replaced, so it has
    // to go although its starting file lies within the reach of 3.
    EXPECT_EQ(PatchesIn(folder), std::set<std::string>{PatchFrom(Build(2))});
    EXPECT_TRUE(Applied(folder / PatchFrom(Build(2)), Build(2)) == Build(3));
    EXPECT_NE(out.str().find("stale patch from " + Digest(Build(1)) + " removed"), std::string::npos) << out.str();
}

TEST_F(PatchPublish, NoPatchWhereItWouldSaveTooLittle) {
    std::mt19937 generator(3);
    std::string unrelated;
    // Casting the raw output to char uses all 256 byte values, while Build draws on 23. The two
    // programs share next to nothing a patch could copy.
    for (int i = 0; i < 60000; ++i) unrelated.push_back(static_cast<char>(generator()));
    ASSERT_EQ(Publish(test::AsProgram(unrelated), {"--versioned", "--patches-from", "3"}), kExitOk) << err.str();
    // Leaving the patch out is a normal outcome: the publish still succeeds, and the reason shows
    // up only in its report.
    ASSERT_EQ(Publish(Build(1), {"--versioned", "--patches-from", "3"}), kExitOk) << err.str();
    EXPECT_EQ(PatchesIn(webRoot / "client/r2"), std::set<std::string>{});
    EXPECT_NE(out.str().find("saves too little"), std::string::npos) << out.str();
}

TEST_F(PatchPublish, CheckReportsAPatchThatYieldsAnythingButThePublishedFile) {
    for (int version = 1; version <= 3; ++version)
        ASSERT_EQ(Publish(Build(version), {"--versioned", "--patches-from", "3"}), kExitOk) << err.str();
    const fs::path r3 = webRoot / "client/r3";
    const fs::path fromTwo = r3 / PatchFrom(Build(2));
    const std::string good = ReadBytes(fromTwo.string());
    std::string otherResult;
    // A well-formed patch for the right old file that leads to the wrong new one. It applies
    // without error, so only the digest of its result can give it away.
    ASSERT_EQ(MakeBinaryPatch(Build(2), Build(1), otherResult), "");
    std::string damaged = good;
    // XOR with a nonzero value always changes the byte, whatever it held.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x33);
    const struct {
        const char* name;
        std::string patch;
        const char* says;
    } cases[] = {
        {"yields another file", otherResult, "yields a file of digest"},
        {"damaged", damaged, "is damaged"},
        {"cut short", good.substr(0, good.size() / 2), "is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case overwrites the same file in full, so none builds on the damage of the one
        // before.
        WriteBytes(fromTwo.string(), c.patch);
        EXPECT_EQ(Check(), check::kCheckProblems) << checkOut.str();
        EXPECT_NE(checkOut.str().find(PatchFrom(Build(2))), std::string::npos) << checkOut.str();
        EXPECT_NE(checkOut.str().find(c.says), std::string::npos) << checkOut.str();
    }
    // A patch whose earlier file is gone from the web root is noted, not judged.
    WriteBytes(fromTwo.string(), good);
    // The good patch has to be back before r2 goes, so that the missing starting file is the only
    // thing left for the check to remark on.
    fs::remove_all(webRoot / "client/r2");
    EXPECT_EQ(Check(), check::kCheckHealthy) << checkOut.str();
    EXPECT_NE(checkOut.str().find("holds no kuvaro.exe of digest " + Digest(Build(2))), std::string::npos)
        << checkOut.str();
}

}  // namespace
}  // namespace kuvaro::publish
