/*
 * Tests pruning at two levels: PlanPrune, which sorts release numbers into lists without touching
 * a disk, and RunPrune, which acts on a web root in a temporary directory. For the second, the
 * fixture lays out release folders beside entries that are not releases, Announce writes the
 * resource information naming the current release, Run executes the command, and Left lists what
 * remains under client. Announce has to come before Run, since without a named release the command
 * refuses and removes nothing.
 */
#include "publish/prune.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "publish/publisher.h"
#include "support/temp_dir.h"

namespace kuvaro::publish {
namespace {

namespace fs = std::filesystem;
using Releases = std::vector<std::uint64_t>;

// All three lists come back newest first, whatever the order of the input, and `keep` counts the
// current release. With 1 to 5 found, current 3 and keep 1, release 3 uses up the allowance, 2 and
// 1 are to be removed, and 5 and 4 are set apart as newer. A `keep` larger than what exists
// removes nothing, and a current release that was not found is not listed as kept.
TEST(PlanPrune, TheCurrentReleaseAlwaysStaysAndNewerOnesAreLeftAlone) {
    struct Case {
        Releases found;
        std::uint64_t current, keep;
        Releases remove, kept, newer;
    } cases[] = {
        {{1, 2, 3}, 3, 1, {2, 1}, {3}, {}},
        {{3, 1, 2}, 3, 2, {1}, {3, 2}, {}},
        {{1, 2, 3, 4, 5}, 3, 1, {2, 1}, {3}, {5, 4}},
        {{1, 2, 3}, 2, 5, {}, {2, 1}, {3}},
        {{7}, 7, 1, {}, {7}, {}},
        {{1, 2, 10}, 10, 2, {1}, {10, 2}, {}},  // by number, not by name
        {{}, 4, 1, {}, {}, {}},
    };
    for (const Case& c : cases) {
        const PrunePlan plan = PlanPrune(c.found, c.current, c.keep);
        EXPECT_EQ(plan.remove, c.remove) << c.current << " keep " << c.keep;
        EXPECT_EQ(plan.keep, c.kept) << c.current << " keep " << c.keep;
        EXPECT_EQ(plan.newer, c.newer) << c.current << " keep " << c.keep;
    }
}

class Prune : public ::testing::Test {
protected:
    void SetUp() override {
        // Four release folders, two folders that must survive every run (r03 has a leading zero),
        // and notes.txt below make seven entries under client. The tests that expect nothing to be
        // removed count on that 7.
        for (const char* folder : {"client/r1", "client/r2", "client/r3", "client/r4", "client/r03", "client/old"}) {
            fs::create_directories(dir.path() / folder);
            test::WriteBytes((dir.path() / folder / "kuvaro.exe.md5").string(), "0123456789abcdef0123456789abcdef");
        }
        test::WriteBytes((dir.path() / "client/notes.txt").string(), "kept");
        // Only the folder is made, not the resource information in it, so a test can also run
        // without that file.
        fs::create_directories(dir.path() / "1");
    }
    void Announce(const std::string& text) { test::WriteBytes((dir.path() / "1/resinfo-release1.txt").string(), text); }
    int Run(std::vector<std::string> args) {
        out.str("");
        err.str("");
        return RunPrune(args, out, err);
    }
    std::set<std::string> Left() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path() / "client"))
            names.insert(entry.path().filename().string());
        return names;
    }

    test::TempDir dir;
    std::ostringstream out, err;
};

TEST_F(Prune, RemovesOnlyOldReleaseFolders) {
    Announce("BASEURL=http://h:8080/client/r3/");
    // A kept release keeps everything in it, the launcher it offers included.
    for (const char* name : {"kuvaro-launcher.exe.md5", "kuvaro-launcher.exe.gz", "kuvaro-launcher.exe.sig"})
        test::WriteBytes((dir.path() / "client/r3" / name).string(), "launcher");
    // r1 and r2 go because `keep` is used up by r3. r4 goes too: PlanPrune merely sets newer
    // releases apart, and it is the command that removes them.
    EXPECT_EQ(Run({"--webroot", dir.path().string(), "--keep", "1"}), kExitOk) << err.str();
    // A folder above the current one is no publication under way while
    // prune holds the web root: one that stopped before naming it left it.
    EXPECT_EQ(Left(), (std::set<std::string>{"r3", "r03", "old", "notes.txt"}));
    for (const char* name : {"kuvaro-launcher.exe.md5", "kuvaro-launcher.exe.gz", "kuvaro-launcher.exe.sig"})
        EXPECT_TRUE(fs::exists(dir.path() / "client/r3" / name)) << name;
    EXPECT_NE(out.str().find("r4: removed (left by a publication that did not complete"), std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("r3: kept (named by the resource information)"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("r1: removed"), std::string::npos) << out.str();
}

TEST_F(Prune, NothingWithoutAResourceInformationThatNamesARelease) {
    const std::string before[] = {"", "BASEURL=http://h/client/", "Maintenance until six.",
                                  "BASEURL=http://h/client/r3/\n"};
    for (const std::string& text : before) {
        // An empty text writes nothing, so it stands for a missing file only while no earlier row
        // has written one; it has to stay first.
        if (!text.empty()) Announce(text);
        // The last row differs from an accepted announcement only by its trailing line break, and
        // is refused all the same.
        EXPECT_EQ(Run({"--webroot", dir.path().string(), "--keep", "1"}), kExitInput) << text;
        EXPECT_EQ(Left().size(), 7u) << text;
    }
}

// After a switch from a fixed address to release folders below it, the
// fixed layout's files are reported, and removed only on request.
TEST_F(Prune, FilesOfAnEarlierFixedLayout) {
    Announce("BASEURL=http://h/client/r3/");
    const std::set<std::string> fixed = {"kuvaro.exe.md5", "kuvaro.exe.gz", "kuvaro.exe.sig", "gdiplus.dll.gz",
                                         "kuvaro-launcher.exe.md5", "kuvaro-launcher.exe.sig"};
    for (const std::string& name : fixed) test::WriteBytes((dir.path() / "client" / name).string(), "old");
    // The rows run in order on the same web root. The first run removes the old releases but only
    // reports the fixed files, so they are still there for the second to delete; swapped, the
    // first row would find nothing to report.
    const struct {
        std::vector<std::string> extra;
        std::set<std::string> left;
        const char* line;
    } rows[] = {
        {{}, {"r3", "r03", "old", "notes.txt", "kuvaro.exe.md5", "kuvaro.exe.gz", "kuvaro.exe.sig",
              "gdiplus.dll.gz", "kuvaro-launcher.exe.md5", "kuvaro-launcher.exe.sig"},
         "kuvaro-launcher.exe.md5: left from a fixed publication, unused since the switch to release folders"},
        {{"--remove-fixed"}, {"r3", "r03", "old", "notes.txt"},
         "kuvaro-launcher.exe.sig: removed (left from a fixed publication)"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"--webroot", dir.path().string(), "--keep", "1"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        EXPECT_EQ(Run(args), kExitOk) << err.str();
        EXPECT_EQ(Left(), row.left);
        EXPECT_NE(out.str().find(row.line), std::string::npos) << out.str();
    }
}

TEST_F(Prune, CommandLine) {
    Announce("BASEURL=http://h/client/r3/");
    // Each row breaks one rule: `keep` absent, zero, not a number, the web root absent, an option
    // given twice, an unknown option. The announcement is valid, so the arguments alone cause the
    // refusal, and it must come before anything is removed.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--webroot", dir.path().string()},
             {"--webroot", dir.path().string(), "--keep", "0"},
             {"--webroot", dir.path().string(), "--keep", "two"},
             {"--keep", "1"},
             {"--webroot", dir.path().string(), "--keep", "1", "--keep", "2"},
             {"--webroot", dir.path().string(), "--keep=1", "--all"}}) {
        EXPECT_EQ(Run(args), kExitUsage) << args.size();
        EXPECT_EQ(Left().size(), 7u);
    }
    // The form with an equals sign works as well. Keeping 2 spares r3 and r2, while r1 goes for
    // its age and r4 for lying above the current release.
    EXPECT_EQ(Run({"--webroot=" + dir.path().string(), "--keep=2"}), kExitOk) << err.str();
    EXPECT_EQ(Left(), (std::set<std::string>{"r2", "r3", "r03", "old", "notes.txt"}));
}

}  // namespace
}  // namespace kuvaro::publish
