// kuvaro-publish with a release key: keygen, the statements it writes beside
// a release or a message, the release numbers, and the refusals that keep an
// operator from locking signing launchers out. Statements are checked the
// way a launcher checks them, with libcrypto in place of CNG.
#include "publish/publisher.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "integrity/statement.h"
#include "cli/commands.h"
#include "common/release_key.h"
#include "common/run_lock.h"
#include "common/sha256_stream.h"
#include "common/program_file.h"
#include "support/program_bytes.h"
#include "support/temp_dir.h"
#include "signed_publish.h"

namespace kuvaro::publish {
namespace {

namespace fs = std::filesystem;

using cli::RunTool;
using tools::ReleaseKey;
using tools::Sha256OfBytes;
using tools::SigningSupported;
using tools::VerifyWithLibcrypto;
using test::PatternBytes;
using test::ReadBytes;
using test::WriteBytes;

TEST_F(SignedPublish, KeygenWritesAnOwnerOnlyKeyAndPrintsItsPublicHalf) {
    struct stat status {};
    ASSERT_EQ(::stat(keyFile.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const std::string other = dir.File("other.key");
    ASSERT_EQ(Run({"keygen", "--out=" + other}), kExitOk) << err.str();
    ReleaseKey loaded;
    ASSERT_EQ(loaded.Load(other), "");
    const std::string publicHex = ToHex(loaded.publicKey().data(), kPublicKeyBytes);
    // The last line is the key alone, ready to paste into the build setting;
    // nothing of the private key is printed.
    EXPECT_EQ(out.str().substr(out.str().size() - publicHex.size() - 1), publicHex + "\n");
    EXPECT_EQ(out.str().find("PRIVATE"), std::string::npos);
    // The public half again, later, from the key file alone.
    ASSERT_EQ(Run({"keygen", "--public", other}), kExitOk) << err.str();
    EXPECT_EQ(out.str(), publicHex + "\n");
    EXPECT_EQ(Run({"keygen", "--public", dir.path().string()}), kExitInput);
    EXPECT_NE(err.str().find("is a folder, not a key file"), std::string::npos) << err.str();
    EXPECT_EQ(Run({"keygen", "--public", other, "--out", dir.File("c")}), kExitUsage);

    // An existing file, the only copy of a key perhaps, is never replaced.
    const std::string before = ReadBytes(other);
    EXPECT_EQ(Run({"keygen", "--out", other}), kExitOutput);
    EXPECT_NE(err.str().find("already exists"), std::string::npos) << err.str();
    EXPECT_EQ(ReadBytes(other), before);
    EXPECT_EQ(Run({"keygen"}), kExitUsage);
    EXPECT_EQ(Run({"keygen", "--out", dir.File("a"), "--out", dir.File("b")}), kExitUsage);
}

// Launchers carry the key the web root is signed with: another key is a
// lockout unless the operator says a rotation is under way.
TEST_F(SignedPublish, AnotherKeySignsOnlyWhenARotationIsSaid) {
    ASSERT_EQ(SignedRelease(), kExitOk) << err.str();
    const std::string newKey = dir.File("new.key");
    ASSERT_EQ(Run({"keygen", "--out", newKey}), kExitOk) << err.str();
    ReleaseKey rotated;
    ASSERT_EQ(rotated.Load(newKey), "");
    const std::string oldHex = ToHex(key.publicKey().data(), kPublicKeyBytes);
    const std::string newHex = ToHex(rotated.publicKey().data(), kPublicKeyBytes);
    const std::string statementBefore = Published("c/kuvaro.exe.sig");
    const std::string resourceInfoStatement = Published(std::string(kResourceInfo) + ".sig");

    const struct {
        const char* label;
        std::vector<std::string> args;
    } refused[] = {
        {"a release", {"--source", source.string(), "--webroot", webRoot.string(), "--base-url", "http://h/c/",
                       "--sign-key", newKey}},
        {"a message", {"--webroot", webRoot.string(), "--message", "maintenance", "--sign-key", newKey}},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(Run(row.args), kExitUsage);
        EXPECT_NE(err.str().find("signed with key " + oldHex), std::string::npos) << err.str();
        EXPECT_NE(err.str().find("this key is " + newHex), std::string::npos) << err.str();
        EXPECT_NE(err.str().find("--rotate-key"), std::string::npos) << err.str();
        EXPECT_EQ(Published("c/kuvaro.exe.sig"), statementBefore);
        EXPECT_EQ(Published(std::string(kResourceInfo) + ".sig"), resourceInfoStatement);
    }
    EXPECT_EQ(Release({"--rotate-key"}), kExitUsage);

    ASSERT_EQ(Release({"--sign-key", newKey, "--rotate-key"}), kExitOk) << err.str();
    EXPECT_NE(err.str().find("rotating from key " + oldHex), std::string::npos) << err.str();
    keys = {rotated.publicKey()};
    EXPECT_EQ(ExpectStatementOf("c/kuvaro.exe.sig", "kuvaro.exe", client), 2u);
    // From then on the new key is the web root's, and the old one is refused.
    EXPECT_EQ(Release({"--sign-key", newKey}), kExitOk) << err.str();
    EXPECT_EQ(SignedRelease(), kExitUsage);
}

TEST_F(SignedPublish, EveryPublishedFileGetsItsStatement) {
    const std::string library = test::AsProgram(PatternBytes(5000) + "dll");
    WriteBytes((source / "gdiplus.dll").string(), library);
    ASSERT_EQ(SignedRelease(), kExitOk) << err.str();
    EXPECT_EQ(ExpectStatementOf("c/kuvaro.exe.sig", "kuvaro.exe", client), 1u);
    EXPECT_EQ(ExpectStatementOf("c/gdiplus.dll.sig", "gdiplus.dll", library), 1u);
    EXPECT_EQ(ExpectStatementOf(std::string(kResourceInfo) + ".sig", kResourceInfoName, "BASEURL=http://h/c/"), 1u);
    EXPECT_EQ(Published("c/kuvaro.exe.sig").find("PRIVATE"), std::string::npos);

    // The next publication, changed or not, is the next release.
    ASSERT_EQ(SignedRelease(), kExitOk) << err.str();
    EXPECT_EQ(ExpectStatementOf("c/kuvaro.exe.sig", "kuvaro.exe", client), 2u);
    ASSERT_EQ(Run({"--sign-key", keyFile, "--webroot", webRoot.string(), "--message", "Back at six"}), kExitOk)
        << err.str();
    EXPECT_EQ(ExpectStatementOf(std::string(kResourceInfo) + ".sig", kResourceInfoName, "Back at six"), 3u);
}

// The launcher's statement goes with every release, whether the launcher is
// given again or not, so that it verifies beside the others under the key
// the launchers carry, a rotated one included.
TEST_F(SignedPublish, TheLauncherIsSignedAgainWithEveryRelease) {
    const std::string launcher = test::LauncherProgram(PatternBytes(70000) + "launcher");
    const std::string launcherFile = (source / "kuvaro-launcher.exe").string();
    WriteBytes(launcherFile, launcher);
    ASSERT_EQ(SignedRelease({"--launcher", launcherFile}), kExitOk) << err.str();
    EXPECT_EQ(ExpectStatementOf("c/kuvaro-launcher.exe.sig", "kuvaro-launcher.exe", launcher), 1u);

    ASSERT_EQ(SignedRelease(), kExitOk) << err.str();
    EXPECT_EQ(ExpectStatementOf("c/kuvaro-launcher.exe.sig", "kuvaro-launcher.exe", launcher), 2u);

    const std::string newKey = dir.File("new.key");
    ASSERT_EQ(Run({"keygen", "--out", newKey}), kExitOk) << err.str();
    ReleaseKey rotated;
    ASSERT_EQ(rotated.Load(newKey), "");
    ASSERT_EQ(Release({"--sign-key", newKey, "--rotate-key"}), kExitOk) << err.str();
    keys = {rotated.publicKey()};
    EXPECT_EQ(ExpectStatementOf("c/kuvaro-launcher.exe.sig", "kuvaro-launcher.exe", launcher), 3u);

    // A launcher archive that no longer matches its statement came by
    // another way than the tool: it is refused, and nothing is signed or
    // changed, the client's files included.
    const std::string archive = Published("c/kuvaro-launcher.exe.gz");
    const std::string statement = Published("c/kuvaro-launcher.exe.sig");
    const std::string clientStatement = Published("c/kuvaro.exe.sig");
    WriteBytes((webRoot / "c/kuvaro-launcher.exe.gz").string(), Published("c/kuvaro.exe.gz"));
    EXPECT_EQ(Release({"--sign-key", newKey}), kExitInput);
    EXPECT_NE(err.str().find("kuvaro-launcher.exe.gz does not unpack to the bytes its statement"), std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find("publish it again from the built file"), std::string::npos) << err.str();
    EXPECT_EQ(Published("c/kuvaro-launcher.exe.sig"), statement);
    EXPECT_EQ(Published("c/kuvaro.exe.sig"), clientStatement);
    WriteBytes((webRoot / "c/kuvaro-launcher.exe.gz").string(), archive);

    // Carried into a release folder, it is signed there with that release.
    ASSERT_EQ(Release({"--sign-key", newKey, "--versioned"}), kExitOk) << err.str();
    EXPECT_EQ(ExpectStatementOf("c/r1/kuvaro-launcher.exe.sig", "kuvaro-launcher.exe", launcher), 4u);
    EXPECT_EQ(ExpectStatementOf("c/r1/kuvaro.exe.sig", "kuvaro.exe", client), 4u);

    // A launcher statement is a statement like the others: publishing
    // unsigned over it needs saying.
    fs::remove_all(webRoot / "c/r1");
    fs::remove(webRoot / "c/kuvaro.exe.sig");
    fs::remove(webRoot / (std::string(kResourceInfo) + ".sig"));
    EXPECT_EQ(Release(), kExitUsage);
    EXPECT_NE(err.str().find("--unsigned"), std::string::npos) << err.str();
}

TEST_F(SignedPublish, AChosenReleaseMustBeHigher) {
    ASSERT_EQ(SignedRelease({"--release", "5"}), kExitOk) << err.str();
    const std::string published = Published("c/kuvaro.exe.sig");
    for (const char* release : {"5", "4", "0", "x"}) {
        EXPECT_EQ(SignedRelease({"--release", release}), kExitUsage) << release;
        EXPECT_EQ(Published("c/kuvaro.exe.sig"), published) << release;
    }
    ASSERT_EQ(SignedRelease({"--release", "9"}), kExitOk) << err.str();
    EXPECT_EQ(ExpectStatementOf("c/kuvaro.exe.sig", "kuvaro.exe", client), 9u);
}

// The key's own count, beside it, outlives any web root: publishing from a
// web root that is behind it (another server, a restored backup) is refused
// unless the operator names the release, and a named one moves the count on.
TEST_F(SignedPublish, TheKeysReleaseCountHoldsAcrossWebRoots) {
    const std::string record = keyFile + ".last-release";
    EXPECT_EQ(ReadBytes(record), "0\n");  // keygen starts it
    const fs::path firstRoot = webRoot;
    const fs::path secondRoot = dir.path() / "www2";
    auto signInto = [&](const fs::path& root, std::vector<std::string> extra) {
        std::vector<std::string> args{"--sign-key", keyFile, "--source", source.string(), "--webroot",
                                      root.string(), "--base-url", "http://h/c/"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args);
    };
    const struct {
        const char* step;
        const fs::path* root;
        std::vector<std::string> extra;
        int exitCode;
        std::uint64_t recorded;  // the count after the step
    } steps[] = {
        {"first web root", &firstRoot, {}, kExitOk, 1},
        {"first web root again", &firstRoot, {}, kExitOk, 2},
        {"an empty second web root would count from 1", &secondRoot, {}, kExitUsage, 2},
        {"the second, told its number", &secondRoot, {"--release", "3"}, kExitOk, 3},
        {"the first, now behind the key", &firstRoot, {}, kExitUsage, 3},
        {"the first, told a number below the count", &firstRoot, {"--release", "3"}, kExitOk, 3},
        {"the first, counting on above the key", &firstRoot, {}, kExitOk, 4},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        const bool hadInfo = fs::exists(*step.root / kResourceInfo);
        const std::string infoBefore = hadInfo ? ReadBytes((*step.root / kResourceInfo).string()) : "";
        EXPECT_EQ(signInto(*step.root, step.extra), step.exitCode) << err.str();
        EXPECT_EQ(RecordedNumber(record), step.recorded);
        if (step.exitCode != kExitOk) {
            EXPECT_NE(err.str().find("--release " + std::to_string(step.recorded + 1)), std::string::npos)
                << err.str();
            EXPECT_EQ(fs::exists(*step.root / kResourceInfo), hadInfo);
            if (hadInfo) {
                EXPECT_EQ(ReadBytes((*step.root / kResourceInfo).string()), infoBefore);
            }
        }
    }

    // A versioned publication that finds its release unchanged signs
    // nothing, so it records nothing, and the next one still counts on.
    const fs::path versionedRoot = dir.path() / "www3";
    EXPECT_EQ(signInto(versionedRoot, {"--versioned", "--release", "7"}), kExitOk) << err.str();
    EXPECT_EQ(signInto(versionedRoot, {"--versioned"}), kExitOk) << err.str();
    EXPECT_NE(out.str().find("unchanged"), std::string::npos) << out.str();
    EXPECT_EQ(RecordedNumber(record), 7u);
    WriteBytes((source / "kuvaro.exe").string(), client + "changed");
    EXPECT_EQ(signInto(versionedRoot, {"--versioned"}), kExitOk) << err.str();
    EXPECT_EQ(RecordedNumber(record), 8u);

    // A key made before records were kept starts one from the web root; a
    // damaged record stops the publication instead of being taken for 0.
    fs::remove(record);
    EXPECT_EQ(signInto(firstRoot, {}), kExitOk) << err.str();
    EXPECT_EQ(RecordedNumber(record), 5u);
    for (const char* damaged : {"", "five\n", "05\n", "-1\n"}) {
        WriteBytes(record, damaged);
        EXPECT_EQ(signInto(firstRoot, {}), kExitInput) << damaged;
        EXPECT_EQ(ReadBytes(record), damaged);
    }
}

// The next release is counted only from statements that verify under the
// signing key, and never beyond what launchers accept: a web root writer
// cannot push the count up, and a count at the limit stops rather than
// signing what every launcher refuses.
TEST_F(SignedPublish, OnlyVerifiedStatementsCountAndNoneBeyondTheLimit) {
    const std::string record = keyFile + ".last-release";
    const std::string zeros(2 * kSignatureBytes, '0');
    Sha256 sha{};
    ASSERT_TRUE(Sha256OfBytes(client, sha));
    auto claim = [&](const std::string& release) {
        return "kuvaro-statement 1\nkey " + ToHex(key.publicKey().data(), kPublicKeyBytes) + "\nname kuvaro.exe\n" +
               "size " + std::to_string(client.size()) + "\nsha256 " + ToHex(sha.data(), sha.size()) +
               "\nrelease " + release + "\nsignature " + zeros + "\n";
    };
    auto signedAt = [&](std::uint64_t release) {
        const std::string body = FormatStatementBody(key.publicKey(), "kuvaro.exe", client.size(), sha, release);
        Signature signature{};
        EXPECT_TRUE(key.Sign(body, signature));
        return FormatSignedStatement(body, signature);
    };
    const struct {
        const char* label;
        std::string planted;     // put in place of c/kuvaro.exe.sig after release 1
        std::string recordText;  // the key's count before the next publication
        int exitCode;
        std::uint64_t signedAs;  // the release of the next publication, 0 when refused
        const char* says;        // the line naming what is wrong
    } rows[] = {
        {"a higher statement signed with the key, the count behind", signedAt(50), "1\n", kExitUsage, 0,
         "go up to release 50"},
        {"an unsigned statement claiming a high release", claim("999999999999999999"), "1\n", kExitOk, 2,
         "is not a statement signed by the key it names"},
        {"a statement with a 19-digit release", claim("1000000000000000000"), "1\n", kExitOk, 2,
         "is not a statement signed by the key it names"},
        {"the count at the launchers' limit", signedAt(999999999999999999u), "999999999999999999\n", kExitUsage, 0,
         "the highest release launchers accept"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        fs::remove_all(webRoot);
        WriteBytes(record, "0\n");
        ASSERT_EQ(SignedRelease(), kExitOk) << err.str();
        WriteBytes((webRoot / "c/kuvaro.exe.sig").string(), row.planted);
        WriteBytes(record, row.recordText);
        const std::string info = Published(kResourceInfo);
        const std::string infoStatement = Published(std::string(kResourceInfo) + ".sig");

        EXPECT_EQ(SignedRelease(), row.exitCode) << err.str();
        EXPECT_NE(err.str().find(row.says), std::string::npos) << err.str();
        if (row.signedAs == 0) {
            EXPECT_EQ(ReadBytes(record), row.recordText);
            EXPECT_EQ(Published("c/kuvaro.exe.sig"), row.planted);
            EXPECT_EQ(Published(kResourceInfo), info);
            EXPECT_EQ(Published(std::string(kResourceInfo) + ".sig"), infoStatement);
        } else {
            EXPECT_EQ(ExpectStatementOf("c/kuvaro.exe.sig", "kuvaro.exe", client), row.signedAs);
            EXPECT_EQ(ExpectStatementOf(std::string(kResourceInfo) + ".sig", kResourceInfoName,
                                        "BASEURL=http://h/c/"), row.signedAs);
            EXPECT_EQ(RecordedNumber(record), row.signedAs);
        }
    }
    // The launcher's limit holds for a number the operator names, too.
    EXPECT_EQ(SignedRelease({"--release", "1000000000000000000"}), kExitUsage);
}

// The key's record says where its last number went and whether that run got
// to the end, so a run that stopped half way costs the operator nothing,
// while another web root still gets the question.
TEST_F(SignedPublish, ARunAfterOneThatStoppedHereGoesOnByItself) {
    const std::string record = keyFile + ".last-release";
    ASSERT_EQ(SignedRelease(), kExitOk) << err.str();
    EXPECT_EQ(ReadBytes(record), "1\nwebroot " + fs::weakly_canonical(webRoot).string() + "\ncompleted yes\n");

    // A run refused half way (a folder in the way of the archive) has
    // recorded its number, and says so.
    WriteBytes((source / "kuvaro.exe").string(), client + "2");
    fs::remove(webRoot / "c/kuvaro.exe.gz");
    fs::create_directory(webRoot / "c/kuvaro.exe.gz");
    EXPECT_EQ(SignedRelease(), kExitOutput);
    EXPECT_EQ(ReadBytes(record), "2\nwebroot " + fs::weakly_canonical(webRoot).string() + "\ncompleted no\n");
    fs::remove(webRoot / "c/kuvaro.exe.gz");
    ASSERT_EQ(SignedRelease(), kExitOk) << err.str();
    EXPECT_NE(err.str().find("release 2 into this web root did not complete; going on with release 3"),
              std::string::npos) << err.str();
    EXPECT_EQ(ExpectStatementOf("c/kuvaro.exe.sig", "kuvaro.exe", client + "2"), 3u);

    const std::string here = fs::weakly_canonical(webRoot).string();
    const struct {
        const char* label;
        std::string recordText;
        int exitCode;
        const char* says;
    } rows[] = {
        {"stopped here", "9\nwebroot " + here + "\ncompleted no\n", kExitOk, "going on with release 10"},
        {"stopped in another web root", "11\nwebroot /srv/elsewhere\ncompleted no\n", kExitUsage,
         "for the web root /srv/elsewhere, but the web root's statements go up to 10"},
        {"completed here, then the web root went back", "12\nwebroot " + here + "\ncompleted yes\n", kExitUsage,
         "is this the web root you published to?"},
        {"an earlier tool's record", "12\n", kExitUsage, "give --release 13"},
        {"a line of no known form", "12\nwebroot " + here + "\nfinished\n", kExitInput, "no known form"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        WriteBytes(record, row.recordText);
        const std::string info = Published(std::string(kResourceInfo) + ".sig");
        EXPECT_EQ(SignedRelease(), row.exitCode) << err.str();
        EXPECT_NE(err.str().find(row.says), std::string::npos) << err.str();
        if (row.exitCode != kExitOk) {
            EXPECT_EQ(ReadBytes(record), row.recordText);
            EXPECT_EQ(Published(std::string(kResourceInfo) + ".sig"), info);
        }
    }
}

// One run per web root and per key: a second one stops at once with
// --wait 0, naming the run that holds it, and leaves everything as it was.
TEST_F(SignedPublish, ARunHeldOffByAnotherNamesItAndChangesNothing) {
    ASSERT_EQ(SignedRelease(), kExitOk) << err.str();
    const std::string record = ReadBytes(keyFile + ".last-release");
    const std::string info = Published(kResourceInfo);
    const std::string statement = Published("c/kuvaro.exe.sig");
    const fs::path locks[] = {webRoot / ".kuvaro-publish.lock", keyFile + ".lock"};
    for (const fs::path& lockFile : locks) {
        SCOPED_TRACE(lockFile.string());
        tools::RunLock other;
        ASSERT_EQ(other.Acquire(lockFile, "pid 4242 on build-host, since 2027-01-02 16:30:00 UTC: kuvaro-publish "
                                          "publishing", tools::LockWait{}), "");
        WriteBytes((source / "kuvaro.exe").string(), client + "changed");
        EXPECT_EQ(SignedRelease({"--wait", "0"}), kExitBusy);
        EXPECT_NE(err.str().find("another run holds " + lockFile.string() + " (pid 4242 on build-host"),
                  std::string::npos) << err.str();
        EXPECT_EQ(Run({"--sign-key", keyFile, "--webroot", webRoot.string(), "--message", "m", "--wait=0"}),
                  kExitBusy);
        EXPECT_EQ(ReadBytes(keyFile + ".last-release"), record);
        EXPECT_EQ(Published(kResourceInfo), info);
        EXPECT_EQ(Published("c/kuvaro.exe.sig"), statement);
    }
    EXPECT_EQ(SignedRelease({"--wait", "0"}), kExitOk) << err.str();
    EXPECT_FALSE(fs::exists(locks[0]));
    EXPECT_FALSE(fs::exists(locks[1]));
    for (const char* wait : {"-1", "3601", "x", ""}) EXPECT_EQ(SignedRelease({"--wait", wait}), kExitUsage) << wait;
}

TEST_F(SignedPublish, UnsignedPublishingOverStatementsNeedsSaying) {
    ASSERT_EQ(SignedRelease(), kExitOk) << err.str();
    const std::string signedInfo = Published(kResourceInfo);
    WriteBytes((source / "kuvaro.exe").string(), test::AsProgram("a client nobody signed"));

    EXPECT_EQ(Release(), kExitUsage);
    EXPECT_NE(err.str().find("--unsigned"), std::string::npos) << err.str();
    EXPECT_EQ(ExpectStatementOf("c/kuvaro.exe.sig", "kuvaro.exe", client), 1u);
    EXPECT_EQ(Run({"--webroot", webRoot.string(), "--message", "unsigned"}), kExitUsage);
    EXPECT_EQ(Published(kResourceInfo), signedInfo);

    ASSERT_EQ(Release({"--unsigned"}), kExitOk) << err.str();
    EXPECT_EQ(Published("c/kuvaro.exe.md5").size(), 32u);
    // The release count goes on from the statements left in place.
    ASSERT_EQ(SignedRelease(), kExitOk) << err.str();
    EXPECT_EQ(ExpectStatementOf("c/kuvaro.exe.sig", "kuvaro.exe", test::AsProgram("a client nobody signed")), 2u);
}

TEST_F(SignedPublish, OptionsThatDoNotGoTogetherOrKeysThatAreNotKeys) {
    WriteBytes(dir.File("not-a-key"), "-----BEGIN PRIVATE KEY-----\nnonsense\n");
    const struct {
        std::vector<std::string> extra;
        int exitCode;
    } cases[] = {
        {{"--sign-key", dir.File("not-a-key")}, kExitInput},
        {{"--sign-key", dir.File("missing.key")}, kExitInput},
        {{"--sign-key", keyFile, "--unsigned"}, kExitUsage},
        {{"--release", "3"}, kExitUsage},  // a release number without a key to sign it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Release(c.extra), c.exitCode) << c.extra[0] << " " << c.extra[1];
        EXPECT_FALSE(fs::exists(webRoot / kResourceInfo)) << c.extra[0];
    }
}

TEST(PublishWithoutSigning, RefusesNamingTheBuildThatSigns) {
    if (SigningSupported()) GTEST_SKIP() << "this build of the tool signs";
    test::TempDir dir;
    fs::create_directories(dir.path() / "release");
    WriteBytes(dir.File("release/kuvaro.exe"), test::AsProgram("client"));
    WriteBytes(dir.File("release.key"), "key");
    const std::vector<std::string> commands[] = {
        {"keygen", "--out", dir.File("new.key")},
        {"--sign-key", dir.File("release.key"), "--source", dir.File("release"), "--webroot", dir.File("www"),
         "--base-url", "http://h/"},
    };
    for (const auto& args : commands) {
        std::ostringstream out, err;
        EXPECT_EQ(RunTool(args, out, err), kExitUsage) << args[0];
        EXPECT_NE(err.str().find("native build"), std::string::npos) << err.str();
    }
    EXPECT_FALSE(fs::exists(dir.path() / "new.key"));
    EXPECT_FALSE(fs::exists(dir.path() / "www"));
}

}  // namespace
}  // namespace kuvaro::publish
