// A release staged ahead of its switch: published in full beside the live
// one, named by the staged pointer only, put live as it is, replaced,
// withdrawn, kept by prune and read by check; signed and unsigned.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "check/check_command.h"
#include "cli/commands.h"
#include "common/release_record.h"
#include "publish/publisher.h"
#include "signed_publish.h"
#include "support/program_bytes.h"
#include "support/temp_dir.h"

namespace kuvaro::publish {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::WriteBytes;

// Path below the web root. The pointer holds the same kind of text as the live resource
// information, one BASEURL= line, so both can be compared whole. When it is gone, nothing is
// staged.
constexpr char kPointer[] = "1/staged-release1.txt";
// Signed runs write this beside the pointer. It has to go whenever the pointer goes, and the
// signed tests check both paths after a promotion or a withdrawal.
constexpr char kPointerStatement[] = "1/staged-release1.txt.sig";

// Every file of the web root and its bytes, to show that a run wrote nothing.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    // Keyed by relative path and sorted, so two snapshots compare equal whatever order the folder
    // walk took. An empty folder, or a file rewritten with the same bytes, does not show as a
    // change.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = ReadBytes(entry.path().string());
    return files;
}

// Fixture for the unsigned runs. Each test gets its own temporary folder with a source and a web
// root, and drives the tool through its command line, so state passes from one run to the next
// through the files alone.
class Staging : public ::testing::Test {
protected:
    // The web root is not created here: the first publication of each test has to make it. Client
    // 1 is in place, so a bare Versioned() publishes r1.
    void SetUp() override {
        fs::create_directories(source);
        NewClient(1);
    }
    // The seed is the number of x's put after the pattern, so clients 2 and 3 differ by one byte
    // of input. Different seeds make different releases, and the same seed stands for files
    // already published.
    void NewClient(unsigned seed) {
        client = test::AsProgram(test::PatternBytes(200000) + std::string(seed, 'x'));
        WriteBytes((source / "kuvaro.exe").string(), client);
    }
    // Both streams are emptied first, so out and err hold the text of the last run alone. Look at
    // them before the next call.
    int Run(const std::vector<std::string>& args) {
        out.str("");
        err.str("");
        return cli::RunTool(args, out, err);
    }
    int Versioned(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--versioned", "--source",   source.string(), "--webroot",
                                      webRoot.string(), "--base-url", "http://h/c/"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args);
    }
    bool Exists(const std::string& relative) const { return fs::exists(webRoot / relative); }
    std::string Published(const std::string& relative) const { return ReadBytes((webRoot / relative).string()); }
    std::string Said() const { return out.str() + err.str(); }
    // How a publication names a release folder it takes for a leftover.
    std::string Leftover(const std::string& release) const {
        // Stops in the middle of the tool's sentence, since it is searched for as a part of the
        // output. It carries the full path, so a mention of r2 elsewhere in the output does not
        // match.
        return (webRoot / "c" / release).string() + " (a release folder that no resource";
    }

    // Has to stay above source and webRoot: members are initialised in the order of declaration,
    // and both take their paths from it.
    test::TempDir dir;
    const fs::path source = dir.path() / "release";
    const fs::path webRoot = dir.path() / "www";
    std::string client;
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(Staging, AStagedReleaseIsPublishedInFullAndOnlyThePointerNamesIt) {
    ASSERT_EQ(Versioned(), kExitOk) << Said();
    // Kept to compare byte for byte after the stage, which must leave what launchers read now
    // untouched.
    const std::string liveInfo = Published("1/resinfo-release1.txt");
    NewClient(2);

    // The dry run says what staging would write, and writes nothing.
    const auto before = Snapshot(webRoot);
    // The dry run already names r2, the number the real run below takes. Were it to write
    // anything, even a count, the snapshots would differ.
    ASSERT_EQ(Versioned({"--stage", "--patches-from", "1", "--dry-run"}), kExitOk) << Said();
    EXPECT_NE(out.str().find("release r2: "), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("staged pointer: would be written"), std::string::npos) << out.str();
    EXPECT_EQ(Snapshot(webRoot), before);

    ASSERT_EQ(Versioned({"--stage", "--patches-from", "1"}), kExitOk) << Said();
    EXPECT_EQ(Published("1/resinfo-release1.txt"), liveInfo);
    EXPECT_EQ(Published(kPointer), "BASEURL=http://h/c/r2/");
    EXPECT_NE(out.str().find("staged: http://h/c/r2/; the resource information is left as it was"),
              std::string::npos)
        << out.str();
    // The folder holds what a live publication would: archive, digest, and
    // the patch from the live release's client.
    EXPECT_TRUE(Exists("c/r2/kuvaro.exe.gz"));
    EXPECT_TRUE(Exists("c/r2/kuvaro.exe.md5"));
    // The test does not know the patch's full name, so it goes by the extension. A path still
    // empty after the loop means no patch was made, and the test stops there because later steps
    // damage and restore that file.
    fs::path patch;
    for (const auto& entry : fs::directory_iterator(webRoot / "c" / "r2"))
        if (entry.path().extension() == ".kpatch") patch = entry.path();
    ASSERT_FALSE(patch.empty());
    // Its name is taken, not live.
    const std::string counts = Published(".kuvaro-publish.folders");
    // The file keeps two counts that part here: the highest folder name taken, r2, and the highest
    // gone live, r1. The first keeps r2 from being given out again, the second says what launchers
    // were sent to.
    EXPECT_NE(counts.find("folder r2 http://h/c/"), std::string::npos) << counts;
    EXPECT_NE(counts.find("live r1 http://h/c/"), std::string::npos) << counts;
    EXPECT_EQ(counts.find("live r2"), std::string::npos) << counts;

    // Check reads the pointer and checks the staged folder as a live one.
    ASSERT_EQ(Run({"check", "--webroot", webRoot.string()}), check::kCheckHealthy) << Said();
    EXPECT_NE(out.str().find("staged release http://h/c/r2/"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("c/r2/kuvaro.exe.gz: archive of"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("note: release r2 is staged"), std::string::npos) << out.str();
    ASSERT_EQ(Run({"check", "--webroot", webRoot.string(), "--json"}), check::kCheckHealthy) << Said();
    EXPECT_NE(out.str().find("\"stagedAddress\":\"http://h/c/r2/\",\"stagedFolder\":\"r2\""), std::string::npos)
        << out.str();
    // Its patches are applied to the live files as the live folder's are.
    const std::string patchBytes = ReadBytes(patch.string());
    std::string damaged = patchBytes;
    // XOR with a value other than zero is sure to change the byte: 0x00 becomes 0x55, for example.
    // The length stays the same, so the damage shows in the content alone.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
    WriteBytes(patch.string(), damaged);
    ASSERT_EQ(Run({"check", "--webroot", webRoot.string()}), check::kCheckProblems) << Said();
    EXPECT_NE(out.str().find("PROBLEM [patch-result] http://h/c/r2/" + patch.filename().string()), std::string::npos)
        << out.str();
    // The right bytes have to be back before the folder goes live below, or the last check of this
    // test would report the patch again.
    WriteBytes(patch.string(), patchBytes);

    // The next publication's and prune's sweeps of leftovers keep it.
    fs::create_directory(webRoot / "c" / "r3");
    // Three folders with three fates: r1 is live, r2 is named by the staged pointer, and the empty
    // r3 is named by nothing. Keeping one release must not cost the staged one its folder.
    ASSERT_EQ(Run({"prune", "--webroot", webRoot.string(), "--keep", "1"}), kExitOk) << Said();
    EXPECT_NE(out.str().find("r2: kept (staged"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("r3: removed"), std::string::npos) << out.str();
    EXPECT_TRUE(Exists("c/r2/kuvaro.exe.gz"));
    // Prune has just removed r3, so it is made again for the publication's own sweep. A dry run is
    // enough, as it lists the leftovers it would take.
    fs::create_directory(webRoot / "c" / "r3");
    ASSERT_EQ(Versioned({"--stage", "--dry-run"}), kExitOk) << Said();
    EXPECT_NE(out.str().find(Leftover("r3")), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find(Leftover("r2")), std::string::npos) << out.str();
    // Taken away by hand, so that a c/r3 found after the next run could only come from that run
    // copying the release instead of switching to r2.
    fs::remove(webRoot / "c" / "r3");

    // The same files without --stage put the staged folder live as it is.
    ASSERT_EQ(Versioned(), kExitOk) << Said();
    EXPECT_NE(out.str().find("release r2: staged, holds these files; goes live as it is"), std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("staged pointer: removed (a release went live)"), std::string::npos) << out.str();
    EXPECT_EQ(Published("1/resinfo-release1.txt"), "BASEURL=http://h/c/r2/");
    EXPECT_FALSE(Exists(kPointer));
    EXPECT_FALSE(Exists("c/r3"));
    EXPECT_NE(Published(".kuvaro-publish.folders").find("live r2 http://h/c/"), std::string::npos);
    ASSERT_EQ(Run({"check", "--webroot", webRoot.string()}), check::kCheckHealthy) << Said();
    EXPECT_EQ(out.str().find("staged"), std::string::npos) << out.str();
}

// Names only go up through this test: r1 is live, r2 is staged and replaced by r3, r3 is
// withdrawn, the same files are staged again as r4, and client 4 goes live as r5.
TEST_F(Staging, AnotherStageReplacesThePointerAndUnstageWithdrawsIt) {
    ASSERT_EQ(Versioned(), kExitOk) << Said();
    NewClient(2);
    ASSERT_EQ(Versioned({"--stage"}), kExitOk) << Said();
    NewClient(3);
    ASSERT_EQ(Versioned({"--stage"}), kExitOk) << Said();
    EXPECT_EQ(Published(kPointer), "BASEURL=http://h/c/r3/");
    // The first staged folder is named by nothing now: a leftover.
    ASSERT_EQ(Versioned({"--stage", "--dry-run"}), kExitOk) << Said();
    EXPECT_NE(out.str().find(Leftover("r2")), std::string::npos) << out.str();

    const std::string liveInfo = Published("1/resinfo-release1.txt");
    const auto before = Snapshot(webRoot);
    ASSERT_EQ(Run({"--unstage", "--webroot", webRoot.string(), "--dry-run"}), kExitOk) << Said();
    EXPECT_NE(out.str().find("staged pointer: would be removed (withdrawn)"), std::string::npos) << out.str();
    // Withdrawing takes the folder along with the pointer. The web root alone is enough to find
    // it, since the pointer names the folder.
    EXPECT_NE(out.str().find("r3: would be removed"), std::string::npos) << out.str();
    EXPECT_EQ(Snapshot(webRoot), before);

    ASSERT_EQ(Run({"--unstage", "--webroot", webRoot.string()}), kExitOk) << Said();
    EXPECT_FALSE(Exists(kPointer));
    EXPECT_FALSE(Exists("c/r3"));
    EXPECT_TRUE(Exists("c/r1/kuvaro.exe.gz"));
    EXPECT_EQ(Published("1/resinfo-release1.txt"), liveInfo);
    // Withdrawing twice is no error: with no pointer there, the run says so and still ends with
    // kExitOk.
    ASSERT_EQ(Run({"--unstage", "--webroot", webRoot.string()}), kExitOk) << Said();
    EXPECT_NE(out.str().find("nothing is staged"), std::string::npos) << out.str();

    // A withdrawn name is never staged again: caches may hold it.
    ASSERT_EQ(Versioned({"--stage"}), kExitOk) << Said();
    // The client is still number 3, the very bytes that were in r3, and yet the folder gets a new
    // name.
    EXPECT_EQ(Published(kPointer), "BASEURL=http://h/c/r4/");
    // Another release going live ends the stage.
    NewClient(4);
    ASSERT_EQ(Versioned(), kExitOk) << Said();
    // Client 4 is not what r4 holds, so the staged folder cannot go live as it is. The release
    // gets r5, and the pointer to r4 is removed with the switch.
    EXPECT_EQ(Published("1/resinfo-release1.txt"), "BASEURL=http://h/c/r5/");
    EXPECT_FALSE(Exists(kPointer));
}

// Each row is refused as a usage error, with the reason on err. A part of the message is matched,
// so a row cannot pass by being refused for some other reason.
TEST_F(Staging, CommandLinesThatDoNotGoTogether) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {{"--stage", "--source", "s", "--webroot", "w", "--base-url", "http://h/c/"}, "it needs --versioned"},
        {{"--stage", "--webroot", "w", "--message", "down"}, "it needs --versioned"},
        {{"--unstage", "--webroot", "w", "--base-url", "http://h/c/"}, "takes only --webroot, --wait and --dry-run"},
        {{"--unstage", "--stage", "--webroot", "w"}, "exclude each other"},
        {{"--unstage"}, "--webroot is required"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Run(row.args), kExitUsage) << row.says;
        EXPECT_NE(err.str().find(row.says), std::string::npos) << err.str();
    }
    // The rows name w relative to the working directory. Its absence shows that the command lines
    // were refused before anything was created.
    EXPECT_FALSE(fs::exists("w"));
}

TEST_F(Staging, ACheckRefusesAPointerThatNamesNoStagedFolder) {
    ASSERT_EQ(Versioned(), kExitOk) << Said();
    NewClient(2);
    ASSERT_EQ(Versioned({"--stage"}), kExitOk) << Said();
    // The pointer stays and still reads well, but leads nowhere. Launchers told to fetch ahead
    // would find no files, so check has to report it.
    fs::remove_all(webRoot / "c" / "r2");
    ASSERT_EQ(Run({"check", "--webroot", webRoot.string()}), check::kCheckProblems) << Said();
    EXPECT_NE(out.str().find("PROBLEM [staged-folder-missing]"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("names r2, but it holds no kuvaro.exe"), std::string::npos) << out.str();

    // The second kind of bad pointer: the base address without a release folder, which gives no
    // number to look up. It is reported under a different name from the missing folder.
    WriteBytes((webRoot / kPointer).string(), "BASEURL=http://h/c/");
    ASSERT_EQ(Run({"check", "--webroot", webRoot.string()}), check::kCheckProblems) << Said();
    EXPECT_NE(out.str().find("PROBLEM [staged-pointer]"), std::string::npos) << out.str();

    // The publication that replaces it does not stumble over it.
    ASSERT_EQ(Versioned({"--stage"}), kExitOk) << Said();
    // Neither the disk nor the pointer shows r2 any more, yet the new folder is r3, because the
    // count of names taken is kept apart from both.
    EXPECT_EQ(Published(kPointer), "BASEURL=http://h/c/r3/");
    ASSERT_EQ(Run({"check", "--webroot", webRoot.string()}), check::kCheckHealthy) << Said();
}

// ExpectStatementOf returns the release number a statement carries. Through this test they run: 1
// for the live release, 2 for the staged one, 3 for a message, 4 for the promotion.
TEST_F(SignedPublish, AStagedReleaseIsSignedAndPromotedAsItIs) {
    const auto versioned = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), "--versioned");
        return SignedRelease(extra);
    };
    ASSERT_EQ(versioned({}), kExitOk) << err.str();
    const std::string newClient = test::AsProgram(test::PatternBytes(200001));
    test::WriteBytes((source / "kuvaro.exe").string(), newClient);
    ASSERT_EQ(versioned({"--stage"}), kExitOk) << err.str();
    // The pointer and the staged client share number 2, while the resource information keeps the 1
    // it was signed with. The pointer's statement is made for its path, so it cannot stand in for
    // the live text's.
    EXPECT_EQ(ExpectStatementOf(kPointerStatement, "/1/staged-release1.txt", "BASEURL=http://h/c/r2/"), 2u);
    EXPECT_EQ(ExpectStatementOf("c/r2/kuvaro.exe.sig", "kuvaro.exe", newClient), 2u);
    EXPECT_EQ(ExpectStatementOf("1/resinfo-release1.txt.sig", kResourceInfoName, "BASEURL=http://h/c/r1/"), 1u);
    const std::string record = test::ReadBytes(tools::ReleaseRecordPath(keyFile));
    EXPECT_NE(record.find("folder r2 http://h/c/"), std::string::npos) << record;
    EXPECT_NE(record.find("live r1 http://h/c/"), std::string::npos) << record;
    EXPECT_NE(record.find("completed yes"), std::string::npos) << record;

    // Check verifies the pointer's statement and the staged files' under the
    // key; the live release, published before, is not held to the record's
    // number, which the staged release took.
    const std::string publicKey = dir.File("release.pub");
    test::WriteBytes(publicKey, ToHex(key.publicKey().data(), key.publicKey().size()) + "\n");
    ASSERT_EQ(Run({"check", "--webroot", webRoot.string(), "--key", publicKey, "--release-record",
                   tools::ReleaseRecordPath(keyFile)}),
              check::kCheckHealthy)
        << out.str();
    // Four are the client's statement in r1 and in r2, the resource information's and the
    // pointer's.
    EXPECT_NE(out.str().find("4 signed statements verified"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("taken by a release folder that has not gone live (staged"), std::string::npos)
        << out.str();

    // A message while the release is staged counts above the pointer's number.
    ASSERT_EQ(Run({"--webroot", webRoot.string(), "--message", "maintenance", "--sign-key", keyFile}), kExitOk)
        << err.str();
    // The resource information last carried 1, but 2 is spent on the stage, so the message takes
    // 3.
    EXPECT_EQ(ExpectStatementOf("1/resinfo-release1.txt.sig", kResourceInfoName, "maintenance"), 3u);

    // Promoted, the staged folder goes live as it is: its files and
    // statements stay as launchers fetched them ahead.
    const std::string stagedStatement = Published("c/r2/kuvaro.exe.sig");
    ASSERT_EQ(Run({"promote", "r2", "--webroot", webRoot.string(), "--base-url", "http://h/c/", "--sign-key",
                   keyFile}),
              kExitOk)
        << err.str();
    EXPECT_NE(out.str().find("release r2: staged, holds these files; goes live as it is"), std::string::npos)
        << out.str();
    EXPECT_EQ(Published(kResourceInfo), "BASEURL=http://h/c/r2/");
    // The switch is signed anew as 4, above the message's 3, while the files in r2 keep their
    // statements with number 2. Signing those again would change files already fetched.
    EXPECT_EQ(ExpectStatementOf("1/resinfo-release1.txt.sig", kResourceInfoName, "BASEURL=http://h/c/r2/"), 4u);
    EXPECT_EQ(Published("c/r2/kuvaro.exe.sig"), stagedStatement);
    EXPECT_FALSE(std::filesystem::exists(webRoot / kPointer));
    EXPECT_FALSE(std::filesystem::exists(webRoot / kPointerStatement));
    EXPECT_FALSE(std::filesystem::exists(webRoot / "c" / "r3"));
    EXPECT_NE(test::ReadBytes(tools::ReleaseRecordPath(keyFile)).find("live r2 http://h/c/"), std::string::npos);
}

TEST_F(SignedPublish, AWithdrawnStageLeavesItsNumberSpentAndTheNextReleaseGoesAbove) {
    ASSERT_EQ(SignedRelease({"--versioned"}), kExitOk) << err.str();
    test::WriteBytes((source / "kuvaro.exe").string(), test::AsProgram(test::PatternBytes(200001)));
    ASSERT_EQ(SignedRelease({"--versioned", "--stage"}), kExitOk) << err.str();
    // No key is given: removing files needs no signature. The key's record is therefore not told
    // and still stands at 2.
    ASSERT_EQ(Run({"--unstage", "--webroot", webRoot.string()}), kExitOk) << err.str();
    EXPECT_FALSE(std::filesystem::exists(webRoot / kPointer));
    EXPECT_FALSE(std::filesystem::exists(webRoot / kPointerStatement));
    EXPECT_FALSE(std::filesystem::exists(webRoot / "c" / "r2"));

    // The web root's statements go up to 1 now, the key's record to 2: this
    // is the same web root, so the count goes on above the record.
    const std::string third = test::AsProgram(test::PatternBytes(200002));
    test::WriteBytes((source / "kuvaro.exe").string(), third);
    ASSERT_EQ(SignedRelease({"--versioned"}), kExitOk) << err.str();
    // The gap between web root and record is explained on err, but the run goes on by itself, with
    // no --release needed. Number and folder name both move to 3.
    EXPECT_NE(err.str().find("release 2 went to a release folder of this web root that never went live (staged "
                             "and withdrawn); going on with release 3"),
              std::string::npos)
        << err.str();
    EXPECT_EQ(Published(kResourceInfo), "BASEURL=http://h/c/r3/");
    EXPECT_EQ(ExpectStatementOf("c/r3/kuvaro.exe.sig", "kuvaro.exe", third), 3u);
}

// Differs from the promotion above in that nothing is signed between stage and switch. The record
// still stands at the staged release's 2, so the switch takes 2 as well and no number is spent on
// it.
TEST_F(SignedPublish, TheSwitchRightAfterTheStageIsSignedWithTheStagedReleasesNumber) {
    const auto versioned = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), "--versioned");
        return SignedRelease(extra);
    };
    ASSERT_EQ(versioned({}), kExitOk) << err.str();
    const std::string newClient = test::AsProgram(test::PatternBytes(200001));
    test::WriteBytes((source / "kuvaro.exe").string(), newClient);
    ASSERT_EQ(versioned({"--stage"}), kExitOk) << err.str();
    const std::string recordFile = tools::ReleaseRecordPath(keyFile);
    ASSERT_EQ(RecordedNumber(recordFile), 2u);

    // Its dry run says so and writes nothing.
    ASSERT_EQ(versioned({"--dry-run"}), kExitOk) << err.str();
    EXPECT_NE(out.str().find("would sign the switch as release 2, the staged release's own"), std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("staged pointer: would be removed (a release went live)"), std::string::npos)
        << out.str();
    EXPECT_TRUE(std::filesystem::exists(webRoot / kPointer));

    ASSERT_EQ(versioned({}), kExitOk) << err.str();
    EXPECT_EQ(Published(kResourceInfo), "BASEURL=http://h/c/r2/");
    EXPECT_EQ(ExpectStatementOf("1/resinfo-release1.txt.sig", kResourceInfoName, "BASEURL=http://h/c/r2/"), 2u);
    EXPECT_EQ(ExpectStatementOf("c/r2/kuvaro.exe.sig", "kuvaro.exe", newClient), 2u);
    EXPECT_FALSE(std::filesystem::exists(webRoot / kPointerStatement));
    // Unchanged by the switch: what moves in the record is the live line, from r1 to r2.
    EXPECT_EQ(RecordedNumber(recordFile), 2u);
    const std::string record = test::ReadBytes(recordFile);
    EXPECT_NE(record.find("live r2 http://h/c/"), std::string::npos) << record;
    EXPECT_NE(record.find("completed yes"), std::string::npos) << record;

    // Live files, resource information and record say one release again:
    // check holds every statement to it.
    const std::string publicKey = dir.File("release.pub");
    test::WriteBytes(publicKey, ToHex(key.publicKey().data(), key.publicKey().size()) + "\n");
    ASSERT_EQ(Run({"check", "--webroot", webRoot.string(), "--key", publicKey, "--release-record", recordFile}),
              check::kCheckHealthy)
        << out.str();
    // While a release was staged, check excused the live files from the record's number. Now both
    // are 2, so that note must be gone.
    EXPECT_EQ(out.str().find("not held to"), std::string::npos) << out.str();
    // The next release counts on above it.
    test::WriteBytes((source / "kuvaro.exe").string(), test::AsProgram(test::PatternBytes(200002)));
    // The reused number leaves no gap and no clash: after 2 comes 3, in folder r3.
    ASSERT_EQ(versioned({}), kExitOk) << err.str();
    EXPECT_EQ(ExpectStatementOf("c/r3/kuvaro.exe.sig", "kuvaro.exe", test::AsProgram(test::PatternBytes(200002))),
              3u);
}

}  // namespace
}  // namespace kuvaro::publish
