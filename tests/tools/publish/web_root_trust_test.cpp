// What the tool believes of a web root it publishes into: anyone who can
// write there (a compromised web host, a leaked bucket key, a script gone
// wrong) or a restore from a backup can change it between two runs. Each web
// root here is made by the tool, then changed as such a writer would, and
// the next routine run must sign nothing the operator did not give, and
// never publish a release folder name twice.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "common/release_record.h"
#include "publish/gzip_archive.h"
#include "signed_publish.h"
#include "support/gzip_bytes.h"
#include "support/program_bytes.h"
#include "support/temp_dir.h"

namespace kuvaro::publish {
namespace {

namespace fs = std::filesystem;

using test::PatternBytes;
using test::ReadBytes;
using test::WriteBytes;

// Every file below `folder` with its bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = ReadBytes(entry.path().string());
    return files;
}

class WebRootTrust : public SignedPublish {
protected:
    // Puts `program` into the web root as `relative` (name + ".gz") with its
    // digest text beside it, as a writer of the web root would.
    void Swap(const std::string& relative, const std::string& program) {
        WriteBytes((webRoot / (relative + ".gz")).string(), test::GzipBytes(program));
        WriteBytes((webRoot / (relative + ".md5")).string(), Md5Text(program));
    }
    static std::string Md5Text(const std::string& bytes) {
        const std::string file = "md5-input";
        test::TempDir scratch;
        WriteBytes(scratch.File(file), bytes);
        ContentDigests digests;
        EXPECT_EQ(SummarizeFile(scratch.File(file), digests), "");
        return digests.md5Text;
    }

    int Versioned(std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), {"--versioned", "--sign-key", keyFile});
        return Release(extra);
    }
    std::string WithLauncher(const std::string& tail) {
        const std::string file = dir.File("built-" + std::to_string(launchers++) + ".exe");
        WriteBytes(file, test::LauncherProgram(PatternBytes(60000) + tail));
        return file;
    }
    void NewClient(const std::string& tail) { WriteBytes((source / "kuvaro.exe").string(), client + tail); }
    // A new site with a new key: no record of an earlier row's numbers.
    void FreshSite() {
        fs::remove_all(webRoot);
        fs::remove(keyFile);
        fs::remove(tools::ReleaseRecordPath(keyFile));
        ASSERT_EQ(Run({"keygen", "--out", keyFile}), kExitOk) << err.str();
        ASSERT_EQ(key.Load(keyFile), "");
        keys = {key.publicKey()};
        NewClient("");
    }

    int launchers = 0;
};

// The swaps of the reproductions: each leaves the web root as it was, signs
// nothing, and names the swapped file with what to do instead.
TEST_F(WebRootTrust, BytesOnlyTheWebRootVouchesForAreNeverSigned) {
    // Another program that even passes the launcher check.
    const std::string intruder = test::LauncherProgram(PatternBytes(50000) + "not ours");
    const struct {
        const char* label;
        std::function<void()> publishBefore;
        std::function<void()> swap;
        std::vector<std::string> routine;  // the run that must refuse
        const char* names;                 // the file the refusal names
    } rows[] = {
        {"fixed folder, the kept launcher",
         [&] { ASSERT_EQ(SignedRelease({"--launcher", WithLauncher("1")}), kExitOk) << err.str(); },
         [&] { Swap("c/kuvaro-launcher.exe", intruder); }, {"--sign-key", keyFile}, "c/kuvaro-launcher.exe.gz"},
        {"release folders, the carried launcher",
         [&] { ASSERT_EQ(Versioned({"--launcher", WithLauncher("1")}), kExitOk) << err.str(); },
         [&] {
             Swap("c/r1/kuvaro-launcher.exe", intruder);
             NewClient("2");
         },
         {"--versioned", "--sign-key", keyFile}, "c/r1/kuvaro-launcher.exe.gz"},
        {"promote, a client swapped into an old release",
         [&] {
             ASSERT_EQ(Versioned(), kExitOk) << err.str();
             NewClient("2");
             ASSERT_EQ(Versioned(), kExitOk) << err.str();
         },
         [&] { Swap("c/r1/kuvaro.exe", test::AsProgram(PatternBytes(40000) + "not ours")); },
         {"promote", "r1", "--webroot", webRoot.string(), "--sign-key", keyFile}, "c/r1/kuvaro.exe.gz"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        FreshSite();
        row.publishBefore();
        row.swap();
        const auto before = FilesBelow(webRoot);
        std::vector<std::string> args = row.routine;
        if (args.front() != "promote")
            args.insert(args.begin(), {"--source", source.string(), "--webroot", webRoot.string(), "--base-url",
                                       "http://h/c/"});
        EXPECT_EQ(Run(args), kExitInput) << out.str();
        EXPECT_NE(err.str().find((webRoot / row.names).string()), std::string::npos) << err.str();
        EXPECT_NE(err.str().find("publish"), std::string::npos) << err.str();
        EXPECT_NE(err.str().find("from the built file"), std::string::npos) << err.str();
        EXPECT_EQ(FilesBelow(webRoot), before);
    }
}

// What the tool may sign again: bytes a statement of this key vouches for,
// and the operator's own files, also when the web root's copy is unchanged.
TEST_F(WebRootTrust, WhatAStatementVouchesForIsSignedAgain) {
    const std::string launcher = WithLauncher("1");
    ASSERT_EQ(SignedRelease({"--launcher", launcher}), kExitOk) << err.str();
    ASSERT_EQ(SignedRelease(), kExitOk) << err.str();
    EXPECT_NE(out.str().find("kuvaro-launcher.exe: kept as published"), std::string::npos) << out.str();
    EXPECT_EQ(ExpectStatementOf("c/kuvaro-launcher.exe.sig", "kuvaro-launcher.exe", ReadBytes(launcher)), 2u);
    EXPECT_EQ(ExpectStatementOf("c/kuvaro.exe.sig", "kuvaro.exe", client), 2u);

    // A launcher the web root holds with no statement (published before
    // signing began) is not signed on the web root's word.
    fs::remove(webRoot / "c/kuvaro-launcher.exe.sig");
    const auto before = FilesBelow(webRoot);
    EXPECT_EQ(SignedRelease(), kExitInput);
    EXPECT_NE(err.str().find("kuvaro-launcher.exe.gz has no statement beside it"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("--launcher FILE, or withdraw it with --no-launcher"), std::string::npos) << err.str();
    EXPECT_EQ(FilesBelow(webRoot), before);
    ASSERT_EQ(SignedRelease({"--launcher", launcher}), kExitOk) << err.str();
}

// Unsigned, nothing is signed, but a launcher kept or carried still has to
// be the launcher: every launcher that updates itself would replace itself
// with whatever the web root holds under its name.
TEST_F(WebRootTrust, AKeptOrCarriedLauncherPassesTheLauncherCheck) {
    const std::string other = test::AsProgram(PatternBytes(30000) + "some other program");
    for (const bool versioned : {false, true}) {
        SCOPED_TRACE(versioned ? "carried" : "kept");
        FreshSite();
        std::vector<std::string> args{"--launcher", WithLauncher("1")};
        if (versioned) args.push_back("--versioned");
        ASSERT_EQ(Release(args), kExitOk) << err.str();
        Swap(versioned ? "c/r1/kuvaro-launcher.exe" : "c/kuvaro-launcher.exe", other);
        NewClient("2");
        const auto before = FilesBelow(webRoot);
        EXPECT_EQ(Release(versioned ? std::vector<std::string>{"--versioned"} : std::vector<std::string>{}),
                  kExitInput);
        EXPECT_NE(err.str().find("so it is not the Kuvaro launcher"), std::string::npos) << err.str();
        EXPECT_EQ(FilesBelow(webRoot), before);
    }
}

TEST_F(WebRootTrust, TheLauncherGivenAsTheClientIsRefused) {
    WriteBytes((source / "kuvaro.exe").string(), ReadBytes(WithLauncher("as the client")));
    for (const bool signedRun : {false, true}) {
        EXPECT_EQ(signedRun ? SignedRelease() : Release(), kExitInput);
        EXPECT_NE(err.str().find((source / "kuvaro.exe").string() + " is the Kuvaro launcher, not the game client"),
                  std::string::npos)
            << err.str();
        EXPECT_FALSE(fs::exists(webRoot / "c"));
    }
}

// Publish r1, back up, publish r2, restore the backup, publish again: the
// name r2, which caches may hold with the lost files, is never used again.
TEST_F(WebRootTrust, AReleaseFolderNameIsNeverPublishedTwiceAfterARestore) {
    const std::string record = tools::ReleaseRecordPath(keyFile);
    ASSERT_EQ(Versioned(), kExitOk) << err.str();
    const fs::path backup = dir.path() / "backup";
    fs::copy(webRoot, backup, fs::copy_options::recursive);
    NewClient("2");
    ASSERT_EQ(Versioned(), kExitOk) << err.str();
    EXPECT_NE(ReadBytes(record).find("folder r2 http://h/c/\nlive r2 http://h/c/\n"), std::string::npos)
        << ReadBytes(record);

    fs::remove_all(webRoot);
    fs::copy(backup, webRoot, fs::copy_options::recursive);
    NewClient("3");
    EXPECT_EQ(Versioned(), kExitUsage);
    EXPECT_NE(err.str().find("give --release 3 or higher; release folders under http://h/c/ were published up to "
                             "r2, so the new release goes into r3 or above"),
              std::string::npos)
        << err.str();
    // check, given the key's record, names the site as older than the count.
    const std::string publicKey = dir.File("release.pub");
    WriteBytes(publicKey, ToHex(key.publicKey().data(), key.publicKey().size()) + "\n");
    EXPECT_EQ(Run({"check", "--webroot", webRoot.string(), "--key", publicKey, "--release-record", record}), 1);
    EXPECT_NE(out.str().find("names r1, but release folders under http://h/c/ went live up to r2"),
              std::string::npos)
        << out.str();

    ASSERT_EQ(Versioned({"--release", "3"}), kExitOk) << err.str();
    EXPECT_EQ(Published(kResourceInfo), "BASEURL=http://h/c/r3/");
    EXPECT_FALSE(fs::exists(webRoot / "c/r2"));

    // Without a key the web root keeps the count; a restore of the release
    // folders and the resource information alone does not take it back.
    fs::remove_all(webRoot);
    fs::copy(backup, webRoot, fs::copy_options::recursive);
    WriteBytes((webRoot / tools::kFolderNumbersFileName).string(), "folder r7 http://H/c/\n");
    fs::remove_all(webRoot / "1");
    fs::remove(webRoot / "c/r1/kuvaro.exe.sig");
    EXPECT_EQ(Release({"--versioned", "--unsigned"}), kExitOk) << err.str();
    EXPECT_EQ(Published(kResourceInfo), "BASEURL=http://h/c/r8/");
    EXPECT_EQ(Published(tools::kFolderNumbersFileName), "folder r8 http://h/c/\nlive r8 http://h/c/\n");
}

}  // namespace
}  // namespace kuvaro::publish
