// Links planted in a web root the tool made, as someone who can write the
// web root (but not the operator's home) would plant them: every command
// refuses, naming the link, and nothing outside the web root is created,
// changed or removed. The web root the operator names may itself be a link.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "check/check_command.h"
#include "cli/commands.h"
#include "common/atomic_file.h"
#include "common/no_follow.h"
#include "common/release_key.h"
#include "publish/publisher.h"
#include "support/program_bytes.h"
#include "support/temp_dir.h"

namespace kuvaro::publish {
namespace {

namespace fs = std::filesystem;

using test::PatternBytes;
using test::ReadBytes;
using test::WriteBytes;

constexpr mode_t kOwnerOnly = 0600;

// What a folder outside the web root holds, link by link and byte by byte:
// equal before and after a run when the run touched nothing there.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> seen;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        struct stat status {};
        ::lstat(it->path().c_str(), &status);
        std::string what = std::to_string(status.st_mode);
        if (fs::is_symlink(it->symlink_status())) what += " -> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) what += " " + ReadBytes(it->path().string());
        seen[fs::relative(it->path(), folder).string()] = what;
    }
    return seen;
}

class Links : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(source);
        WriteBytes((source / "kuvaro.exe").string(), client);
        WriteBytes(launcherFile, test::LauncherProgram(PatternBytes(70000) + "launcher"));
        // The operator's secrets, readable by their owner only, and a folder
        // of someone else's release folders.
        fs::create_directories(outside / "elsewhere/r1");
        fs::create_directories(outside / "elsewhere/r2");
        WriteBytes((outside / "elsewhere/r1/kuvaro.exe.md5").string(), "someone else's");
        WriteBytes((outside / "elsewhere/r2/kuvaro.exe.md5").string(), "someone else's too");
        WriteBytes(secret.string(), "-----BEGIN PRIVATE KEY-----\n");
        ::chmod(secret.c_str(), kOwnerOnly);
    }

    int Run(const std::vector<std::string>& args) {
        out.str("");
        err.str("");
        return cli::RunTool(args, out, err);
    }
    int Publish(std::vector<std::string> extra = {}, const std::string& base = "http://h/c/") {
        std::vector<std::string> args{"--source", source.string(), "--webroot", webRoot.string(), "--base-url", base};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args);
    }
    int Prune() { return Run({"prune", "--webroot", webRoot.string(), "--keep", "1"}); }

    // `name` replaced by a link to `target`.
    void Plant(const fs::path& name, const fs::path& target) {
        fs::remove_all(name);
        fs::create_symlink(target, name);
    }

    // The run refused with the tool's output code, naming `link`, and left
    // everything outside as it was.
    void ExpectRefused(int code, const fs::path& link, const std::map<std::string, std::string>& before,
                       int expectedCode = kExitOutput) {
        EXPECT_EQ(code, expectedCode) << out.str() << err.str();
        EXPECT_NE(err.str().find(link.string() + " is a symbolic link"), std::string::npos) << err.str();
        EXPECT_EQ(Snapshot(outside), before);
        EXPECT_TRUE(fs::is_symlink(link)) << link;
    }

    test::TempDir dir;
    const fs::path source = dir.path() / "release";
    const fs::path webRoot = dir.path() / "www";
    const fs::path outside = dir.path() / "home";
    const fs::path secret = outside / "release.key";
    const std::string launcherFile = (source / "kuvaro-launcher.exe").string();
    const std::string client = test::AsProgram(PatternBytes(120000));
    std::ostringstream out, err;
};

// A publication that keeps what is published readable made the file a
// planted link named readable to everyone, the web server among them.
TEST_F(Links, APlantedPublishedFileIsRefusedAndWhatItNamesKeepsItsMode) {
    const struct {
        bool versioned;
        const char* name;  // below the web root
    } rows[] = {
        {false, "c/kuvaro-launcher.exe.gz"},
        {false, "c/kuvaro-launcher.exe.md5"},
        {false, "c/kuvaro.exe.gz"},
        {false, "c/kuvaro.exe.md5"},
        {false, "1/resinfo-release1.txt"},
        {false, "c/kuvaro.exe.gz.tmp-0123abcd"},  // a temporary file's name
        {true, "c/r1/kuvaro-launcher.exe.gz"},
        {true, "c/r1/kuvaro.exe.gz"},
        {true, "c/r1/notes.txt"},  // anything in a release folder
        {true, "1/staged-release1.txt"},  // the staged pointer, read by every publication
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(webRoot);
        const std::vector<std::string> versioned = row.versioned ? std::vector<std::string>{"--versioned"}
                                                                 : std::vector<std::string>{};
        std::vector<std::string> first = versioned;
        first.insert(first.end(), {"--launcher", launcherFile});
        ASSERT_EQ(Publish(first), kExitOk) << err.str();
        const fs::path link = webRoot / row.name;
        Plant(link, secret);
        const auto before = Snapshot(outside);
        // The routine publication of the same files, and its dry run.
        ExpectRefused(Publish(versioned), link, before);
        std::vector<std::string> again = first;
        ExpectRefused(Publish(again), link, before);
        std::vector<std::string> dry = versioned;
        dry.push_back("--dry-run");
        ExpectRefused(Publish(dry), link, before);
        EXPECT_EQ(fs::status(secret).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
}

// The lock was opened with O_CREAT and written: a link there overwrote the
// file it named, and a dangling one made a new file wherever it pointed.
TEST_F(Links, ALinkAtTheLockFileIsNeverWrittenThrough) {
    ASSERT_EQ(Publish({"--versioned"}), kExitOk) << err.str();
    const fs::path lock = webRoot / ".kuvaro-publish.lock";
    const struct {
        const char* what;
        fs::path target;
    } rows[] = {
        {"to the key", secret},
        {"dangling", outside / "made-by-the-lock"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Plant(lock, row.target);
        const auto before = Snapshot(outside);
        ExpectRefused(Publish({"--versioned"}), lock, before);
        ExpectRefused(Prune(), lock, before);
        ExpectRefused(Run({"--webroot", webRoot.string(), "--message", "back at six"}), lock, before);
        EXPECT_FALSE(fs::exists(outside / "made-by-the-lock"));
        EXPECT_EQ(ReadBytes(secret.string()), "-----BEGIN PRIVATE KEY-----\n");
    }
}

// A base folder replaced by a link made the new release folder appear
// outside the web root, and publish and prune removed release folders
// found there.
TEST_F(Links, ABaseFolderReplacedByALinkIsNeitherWrittenNorPruned) {
    for (int i = 0; i < 3; ++i) {
        WriteBytes((source / "kuvaro.exe").string(), test::AsProgram(PatternBytes(1000 + i)));
        ASSERT_EQ(Publish({"--versioned"}), kExitOk) << err.str();
    }
    const auto before = Snapshot(outside);
    const struct {
        const char* folder;
        fs::path link;
    } rows[] = {
        {"the base folder", webRoot / "c"},
        {"a folder above it", webRoot / "deep"},
        {"the resource information's folder", webRoot / "1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folder);
        fs::path base = row.link;
        std::string address = "http://h/c/";
        if (row.link.filename() == "deep") {
            fs::remove_all(webRoot);
            fs::create_directories(webRoot / "deep");
            ASSERT_EQ(Publish({"--versioned"}, "http://h/deep/c/"), kExitOk) << err.str();
            address = "http://h/deep/c/";
        }
        const fs::path kept = dir.path() / "kept";
        fs::remove_all(kept);
        fs::rename(row.link, kept);
        fs::create_symlink(outside / "elsewhere", row.link);
        WriteBytes((source / "kuvaro.exe").string(), test::AsProgram(PatternBytes(5000)));
        ExpectRefused(Publish({"--versioned"}, address), row.link, before);
        ExpectRefused(Prune(), row.link, before);
        ExpectRefused(Run({"promote", "r1", "--webroot", webRoot.string(), "--base-url", address}), row.link, before);
        fs::remove(row.link);
        fs::rename(kept, row.link);
    }
}

// Prune removes old release folders whole: one swapped for a link, or a
// link among the files of one, is refused instead of removed through.
TEST_F(Links, LinksInPrunesWay) {
    for (int i = 0; i < 3; ++i) {
        WriteBytes((source / "kuvaro.exe").string(), test::AsProgram(PatternBytes(2000 + i)));
        ASSERT_EQ(Publish({"--versioned"}), kExitOk) << err.str();
    }
    const fs::path rows[] = {webRoot / "c/r1", webRoot / "c/r2/kuvaro.exe.gz", webRoot / "c/r4",
                             webRoot / "c/kuvaro.exe.md5"};
    for (const fs::path& link : rows) {
        SCOPED_TRACE(link.string());
        const fs::path kept = dir.path() / "kept";
        if (fs::exists(link)) fs::rename(link, kept);
        fs::create_symlink(link.filename() == "kuvaro.exe.gz" ? secret : outside / "elsewhere", link);
        const auto before = Snapshot(outside);
        ExpectRefused(Prune(), link, before);
        ExpectRefused(Run({"prune", "--webroot", webRoot.string(), "--keep", "1", "--dry-run"}), link, before);
        EXPECT_TRUE(fs::exists(webRoot / "c/r2")) << "nothing is pruned past a link";
        fs::remove(link);
        if (fs::exists(kept)) fs::rename(kept, link);
    }
    // With the links gone, prune goes about its work again.
    EXPECT_EQ(Prune(), kExitOk) << err.str();
    EXPECT_FALSE(fs::exists(webRoot / "c/r1"));
}

// Promote publishes rN's files again: a link among them would publish (and
// under a key sign) whatever it names.
TEST_F(Links, PromoteRefusesALinkInTheReleaseItPromotes) {
    ASSERT_EQ(Publish({"--versioned", "--launcher", launcherFile}), kExitOk) << err.str();
    const std::string published = ReadBytes((webRoot / "c/r1/kuvaro.exe.gz").string());
    WriteBytes((source / "kuvaro.exe").string(), test::AsProgram(PatternBytes(3000)));
    ASSERT_EQ(Publish({"--versioned"}), kExitOk) << err.str();
    // A gzip file outside, which unpacks to its digest text's program.
    WriteBytes((outside / "other.gz").string(), published);
    const fs::path link = webRoot / "c/r1/kuvaro.exe.gz";
    Plant(link, outside / "other.gz");
    const auto before = Snapshot(outside);
    ExpectRefused(Run({"promote", "r1", "--webroot", webRoot.string()}), link, before);
    EXPECT_FALSE(fs::exists(webRoot / "c/r3"));
    EXPECT_EQ(ReadBytes((webRoot / "1/resinfo-release1.txt").string()), "BASEURL=http://h/c/r2/");
}

// check reads the web root as a web server would, and follows no link: it
// names each one as a problem.
TEST_F(Links, CheckNamesEveryLinkAndReadsNone) {
    ASSERT_EQ(Publish({"--versioned", "--launcher", launcherFile}), kExitOk) << err.str();
    ASSERT_EQ(Run({"check", "--webroot", webRoot.string()}), check::kCheckHealthy) << out.str();
    for (const char* name : {"c/r1/kuvaro-launcher.exe.gz", "c/r1/kuvaro.exe.md5"}) {
        SCOPED_TRACE(name);
        const fs::path link = webRoot / name;
        const fs::path kept = dir.path() / "kept";
        fs::rename(link, kept);
        fs::create_symlink(secret, link);
        const auto before = Snapshot(outside);
        EXPECT_EQ(Run({"check", "--webroot", webRoot.string()}), check::kCheckProblems) << out.str();
        EXPECT_NE(out.str().find(link.string()), std::string::npos) << out.str();
        EXPECT_NE(out.str().find("symbolic link"), std::string::npos) << out.str();
        EXPECT_EQ(out.str().find("BEGIN PRIVATE KEY"), std::string::npos) << out.str();
        EXPECT_EQ(Snapshot(outside), before);
        fs::remove(link);
        fs::rename(kept, link);
    }
}

// Beside the key the tool keeps its lock and its record: links there are
// refused as in the web root.
TEST_F(Links, TheKeysLockAndRecordAreNoLinks) {
    if (!tools::SigningSupported()) GTEST_SKIP() << "this build of the tool cannot sign";
    const std::string keyFile = (dir.path() / "keys/release.key").string();
    fs::create_directories(dir.path() / "keys");
    ASSERT_EQ(Run({"keygen", "--out", keyFile}), kExitOk) << err.str();
    ASSERT_EQ(Publish({"--sign-key", keyFile}), kExitOk) << err.str();
    const struct {
        std::string name;
        fs::path target;
        int code;
    } rows[] = {
        {keyFile + ".lock", outside / "made-by-the-key-lock", kExitOutput},
        {keyFile + ".lock", secret, kExitOutput},
        {keyFile + ".last-release", secret, kExitInput},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name + " -> " + row.target.string());
        const fs::path link(row.name);
        const fs::path kept = dir.path() / "kept";
        const bool existed = fs::exists(link);
        if (existed) fs::rename(link, kept);
        fs::create_symlink(row.target, link);
        const auto before = Snapshot(outside);
        ExpectRefused(Publish({"--sign-key", keyFile}), link, before, row.code);
        EXPECT_FALSE(fs::exists(outside / "made-by-the-key-lock"));
        fs::remove(link);
        if (existed) fs::rename(kept, link);
    }
}

// The calls that change a name, for a link swapped in after the web root
// was looked over: each refuses it and leaves what it names alone.
TEST_F(Links, EachChangeRefusesALinkSwappedInAtItsName) {
    const fs::path link = dir.path() / "swapped";
    fs::create_symlink(secret, link);
    const auto before = Snapshot(outside);
    const struct {
        const char* call;
        std::string problem;
    } rows[] = {
        {"made readable", tools::AddPermissionsNoFollow(link, fs::perms::others_read)},
        {"folder made readable", tools::SetFolderPermissionsNoFollow(link, fs::perms::owner_all)},
        {"written whole", tools::WriteFileAtomically(link, "overwritten", fs::perms::owner_all)},
        {"made a folder", [&] {
             bool created = false;
             return tools::MakeFolderNoFollow(link, fs::perms::owner_all, created);
         }()},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.problem, tools::LinkRefusalText(link)) << row.call;
    }
    std::string bytes;
    EXPECT_EQ(tools::ReadFileNoFollow(link, 1024, bytes), tools::ReadOutcome::kLink);
    EXPECT_EQ(bytes, "");
    // A new file is never made through a dangling link either.
    const fs::path dangling = dir.path() / "dangling";
    fs::create_symlink(outside / "made-through-the-link", dangling);
    tools::NewFile file;
    bool taken = false;
    EXPECT_NE(file.Create(dangling, taken), "");
    EXPECT_TRUE(taken);
    EXPECT_EQ(Snapshot(outside), before);
}

// The web root the operator names is the operator's own word: a link to
// it (as /var/www/html often is) publishes and prunes as the folder would.
TEST_F(Links, TheWebRootItselfMayBeALink) {
    const fs::path real = dir.path() / "srv";
    fs::create_directories(real);
    fs::create_symlink(real, webRoot);
    for (int i = 0; i < 3; ++i) {
        WriteBytes((source / "kuvaro.exe").string(), test::AsProgram(PatternBytes(4000 + i)));
        ASSERT_EQ(Publish({"--versioned"}), kExitOk) << err.str();
    }
    EXPECT_EQ(Prune(), kExitOk) << err.str();
    EXPECT_EQ(Run({"check", "--webroot", webRoot.string()}), check::kCheckHealthy) << out.str();
    EXPECT_TRUE(fs::is_directory(real / "c/r3"));
    EXPECT_FALSE(fs::exists(real / "c/r1"));
}

}  // namespace
}  // namespace kuvaro::publish
