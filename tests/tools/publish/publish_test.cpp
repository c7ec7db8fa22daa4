#include "publish/publisher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "integrity/gunzip.h"
#include "integrity/md5.h"
#include "support/gzip_bytes.h"
#include "common/program_file.h"
#include "common/release_record.h"
#include "support/program_bytes.h"
#include "support/temp_dir.h"
#ifdef _WIN32
#include "integrity/file_md5.h"
#endif

namespace kuvaro::publish {
namespace {

namespace fs = std::filesystem;

using test::PatternBytes;
using test::ReadBytes;
using test::WriteBytes;

std::string RandomBytes(std::size_t length, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// The digest the launcher computes of a file on disk: its own file digest
// where it runs, the same engine over the file's bytes elsewhere.
std::string LauncherDigestOf(const std::string& path) {
#ifdef _WIN32
    return ComputeFileMd5Hex(test::Wide(path).c_str());
#else
    const std::string bytes = ReadBytes(path);
    return Md5HexOf(bytes.data(), bytes.size());
#endif
}

std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class Publish : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(source);
        WriteBytes(SourceFile("kuvaro.exe"), client);
    }

    std::string SourceFile(const std::string& name) const { return (source / name).string(); }
    std::string Published(const std::string& relative) const { return (webRoot / relative).string(); }

    int Run(const std::vector<std::string>& args) {
        out.str("");
        err.str("");
        return RunPublish(args, out, err);
    }
    int Release(const std::string& base) {
        return Run({"--source", source.string(), "--webroot", webRoot.string(), "--base-url", base});
    }

    // What the launcher does with a published program file: unpack the
    // archive over its copy, then compare the copy's digest with the
    // published digest text. Both must hold for `original`.
    void ExpectLauncherAccepts(const std::string& folder, const std::string& name, const std::string& original) {
        const std::string digestText = ReadBytes(Published(folder + name + ".md5"));
        EXPECT_EQ(digestText, Md5HexOf(original.data(), original.size()));
        EXPECT_EQ(digestText.size(), kMd5HexDigits);
        EXPECT_EQ(digestText.find_first_not_of("0123456789abcdef"), std::string::npos) << digestText;

        const std::string target = dir.File("unpacked-" + name);
        WriteBytes(target, "an older, longer copy of the file that the unpacking must replace entirely");
        UnpackGzipFile(Published(folder + name + ".gz").c_str(), target.c_str());
        EXPECT_EQ(ReadBytes(target), original);
        EXPECT_EQ(LauncherDigestOf(target), digestText);
    }

    test::TempDir dir;
    const fs::path source = dir.path() / "release";
    const fs::path webRoot = dir.path() / "www";
    const std::string client = test::AsProgram(PatternBytes(300000));
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(Publish, LaysOutTheWebRootTheLauncherReads) {
    ASSERT_EQ(Release("http://127.0.0.1:8080/client/v1/"), kExitOk) << err.str();
    EXPECT_EQ(err.str(), "");

    EXPECT_EQ(ReadBytes(Published("1/resinfo-release1.txt")), "BASEURL=http://127.0.0.1:8080/client/v1/");
    ExpectLauncherAccepts("client/v1/", "kuvaro.exe", client);
    // No graphics library in the release, and no temporary file left behind.
    EXPECT_EQ(NamesIn(webRoot / "client" / "v1"), (std::set<std::string>{"kuvaro.exe.gz", "kuvaro.exe.md5"}));
    EXPECT_EQ(NamesIn(webRoot / "1"), std::set<std::string>{"resinfo-release1.txt"});
    EXPECT_NE(out.str().find("gdiplus.dll: not in the source folder"), std::string::npos) << out.str();
}

TEST_F(Publish, BothProgramFilesOfEverySizeRoundTrip) {
    // The smallest program, around the 64 KiB transfer block, and incompressible.
    const std::string contents[] = {
        test::AsProgram(""), test::AsProgram(PatternBytes(65535)), test::AsProgram(PatternBytes(65536)),
        test::AsProgram(PatternBytes(65537)), test::AsProgram(RandomBytes(1 << 20, 7)),
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(content.size());
        const std::string library = content + "dll";
        WriteBytes(SourceFile("kuvaro.exe"), content);
        WriteBytes(SourceFile("gdiplus.dll"), library);
        ASSERT_EQ(Release("http://kuvaro.example/"), kExitOk) << err.str();
        ExpectLauncherAccepts("", "kuvaro.exe", content);
        ExpectLauncherAccepts("", "gdiplus.dll", library);
        EXPECT_EQ(ReadBytes(Published("1/resinfo-release1.txt")), "BASEURL=http://kuvaro.example/");
    }
}

TEST_F(Publish, UnchangedFileIsNotRecompressed) {
    ASSERT_EQ(Release("http://h/c/"), kExitOk) << err.str();
    const fs::path archive = webRoot / "c" / "kuvaro.exe.gz";
    const fs::path digest = webRoot / "c" / "kuvaro.exe.md5";
    const fs::path resinfo = webRoot / "1" / "resinfo-release1.txt";
    // Back-date the files, so that any rewrite shows in their time stamps.
    const auto earlier = fs::last_write_time(archive) - std::chrono::hours(24);
    for (const fs::path& p : {archive, digest, resinfo}) fs::last_write_time(p, earlier);
    const std::string archiveBytes = ReadBytes(archive.string());

    ASSERT_EQ(Release("http://h/c/"), kExitOk) << err.str();
    EXPECT_NE(out.str().find("kuvaro.exe: unchanged"), std::string::npos) << out.str();
    for (const fs::path& p : {archive, digest, resinfo}) EXPECT_EQ(fs::last_write_time(p), earlier) << p;
    EXPECT_EQ(ReadBytes(archive.string()), archiveBytes);

    // A new build of the client is compressed and announced again.
    const std::string newClient = test::AsProgram(PatternBytes(300001));
    WriteBytes(SourceFile("kuvaro.exe"), newClient);
    ASSERT_EQ(Release("http://h/c/"), kExitOk) << err.str();
    EXPECT_NE(fs::last_write_time(archive), earlier);
    ExpectLauncherAccepts("c/", "kuvaro.exe", newClient);
}

TEST_F(Publish, MatchingDigestWithAStaleOrMissingArchiveIsRebuilt) {
    // An archive that does not belong to the digest beside it (a run that
    // stopped between the two renames, a hand edit) would make every
    // launcher fail its check; a missing one would make it retry forever.
    ASSERT_EQ(Release("http://h/"), kExitOk) << err.str();
    WriteBytes(Published("kuvaro.exe.gz"), test::GzipBytes("an older client"));
    ASSERT_EQ(Release("http://h/"), kExitOk) << err.str();
    ExpectLauncherAccepts("", "kuvaro.exe", client);

    fs::remove(webRoot / "kuvaro.exe.gz");
    ASSERT_EQ(Release("http://h/"), kExitOk) << err.str();
    ExpectLauncherAccepts("", "kuvaro.exe", client);
}

TEST_F(Publish, ArchiveThatCannotBeReplacedKeepsTheOldDigest) {
    ASSERT_EQ(Release("http://h/"), kExitOk) << err.str();
    const std::string oldDigest = ReadBytes(Published("kuvaro.exe.md5"));
    ASSERT_EQ(Run({"--webroot", webRoot.string(), "--message", "Closed for the update"}), kExitOk) << err.str();
    // A folder in the archive's place makes the rename fail.
    fs::remove(webRoot / "kuvaro.exe.gz");
    fs::create_directories(webRoot / "kuvaro.exe.gz" / "in-the-way");
    WriteBytes(SourceFile("kuvaro.exe"), test::AsProgram("a new client"));

    EXPECT_EQ(Release("http://h/"), kExitOutput);
    EXPECT_NE(err.str().find("kuvaro.exe.gz"), std::string::npos) << err.str();
    // The digest text never announces an archive that is not there.
    EXPECT_EQ(ReadBytes(Published("kuvaro.exe.md5")), oldDigest);
    // Nor is any launcher sent to a base address whose files are not all in place.
    EXPECT_EQ(ReadBytes(Published("1/resinfo-release1.txt")), "Closed for the update");
    EXPECT_EQ(NamesIn(webRoot), (std::set<std::string>{"1", "kuvaro.exe.gz", "kuvaro.exe.md5"}));
}

// The launcher's own program, for launchers that keep themselves current:
// published like a program file, kept by publications that do not name it,
// gone only when withdrawn.
TEST_F(Publish, TheLauncherStaysPublishedUntilWithdrawn) {
    const std::string launcher = test::LauncherProgram(PatternBytes(120000) + "launcher");
    WriteBytes(SourceFile("kuvaro-launcher.exe"), launcher);
    ASSERT_EQ(Run({"--source", source.string(), "--webroot", webRoot.string(), "--base-url", "http://h/c/",
                   "--launcher", SourceFile("kuvaro-launcher.exe")}),
              kExitOk) << err.str();
    ExpectLauncherAccepts("c/", "kuvaro-launcher.exe", launcher);
    ExpectLauncherAccepts("c/", "kuvaro.exe", client);
    EXPECT_EQ(NamesIn(webRoot / "c"), (std::set<std::string>{"kuvaro.exe.gz", "kuvaro.exe.md5",
                                                             "kuvaro-launcher.exe.gz", "kuvaro-launcher.exe.md5"}));

    // A client fix published without it leaves the launcher exactly as it was.
    const fs::path archive = webRoot / "c/kuvaro-launcher.exe.gz";
    const auto earlier = fs::last_write_time(archive) - std::chrono::hours(24);
    fs::last_write_time(archive, earlier);
    WriteBytes(SourceFile("kuvaro.exe"), test::AsProgram(PatternBytes(300001)));
    ASSERT_EQ(Release("http://h/c/"), kExitOk) << err.str();
    EXPECT_NE(out.str().find("kuvaro-launcher.exe: kept as published"), std::string::npos) << out.str();
    EXPECT_EQ(fs::last_write_time(archive), earlier);
    ExpectLauncherAccepts("c/", "kuvaro-launcher.exe", launcher);

    const struct {
        const char* label;
        const char* line;
    } withdrawals[] = {
        {"withdrawn", "kuvaro-launcher.exe: withdrawn"},
        {"withdrawn again: nothing there", "kuvaro-launcher.exe: not published"},
    };
    for (const auto& step : withdrawals) {
        SCOPED_TRACE(step.label);
        ASSERT_EQ(Run({"--source", source.string(), "--webroot", webRoot.string(), "--base-url", "http://h/c/",
                       "--no-launcher"}),
                  kExitOk) << err.str();
        EXPECT_NE(out.str().find(step.line), std::string::npos) << out.str();
        EXPECT_EQ(NamesIn(webRoot / "c"), (std::set<std::string>{"kuvaro.exe.gz", "kuvaro.exe.md5"}));
    }
}

// "メンテナンス中です" and "18:00まで", in the two forms an operator has them.
const std::string kNoticeUtf8 =
    "\xE3\x83\xA1\xE3\x83\xB3\xE3\x83\x86\xE3\x83\x8A\xE3\x83\xB3\xE3\x82\xB9\xE4\xB8\xAD\xE3\x81\xA7\xE3\x81\x99";
const std::string kNoticeShiftJis = "\x83\x81\x83\x93\x83\x65\x83\x69\x83\x93\x83\x58\x92\x86\x82\xC5\x82\xB7";
const std::string kUntilUtf8 = "18:00\xE3\x81\xBE\xE3\x81\xA7";
const std::string kUntilShiftJis = "18:00\x82\xDC\x82\xC5";

TEST_F(Publish, MessageForThePlayers) {
    ASSERT_EQ(Release("http://h/"), kExitOk) << err.str();
    const std::string digestBefore = ReadBytes(Published("kuvaro.exe.md5"));

    // Launchers of earlier releases show the bytes through code page 932
    // only: UTF-8 becomes Shift_JIS, Shift_JIS and ASCII stay byte for byte,
    // line ends included.
    const struct {
        const char* label;
        std::string given;
        bool inFile;
        std::string published;
    } cases[] = {
        {"ASCII", "Maintenance until 18:00", false, "Maintenance until 18:00"},
        {"UTF-8 from a terminal", kNoticeUtf8, false, kNoticeShiftJis},
        {"Shift_JIS from a terminal in a Shift_JIS locale", kNoticeShiftJis, false, kNoticeShiftJis},
        // With the full-width tilde, which Shift_JIS holds as 0x81 0x60.
        {"UTF-8 file", kNoticeUtf8 + "\r\n\xEF\xBD\x9E" + kUntilUtf8 + "\r\n", true,
         kNoticeShiftJis + "\r\n\x81\x60" + kUntilShiftJis + "\r\n"},
        {"UTF-8 file with a byte-order mark", "\xEF\xBB\xBF" + kNoticeUtf8, true, kNoticeShiftJis},
        {"Shift_JIS file", kNoticeShiftJis + "\r\nBack soon.\r\n", true, kNoticeShiftJis + "\r\nBack soon.\r\n"},
        // "±5°C": its UTF-8 bytes are framed as Shift_JIS too (four half-width
        // katakana), but UTF-8 comes first.
        {"UTF-8 that also reads as Shift_JIS", "\xC2\xB1" "5\xC2\xB0" "C", false, "\x81\x7D" "5\x81\x8B" "C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WriteBytes(dir.File("notice.txt"), c.given);
        ASSERT_EQ(Run({"--webroot", webRoot.string(), c.inFile ? "--message-file" : "--message",
                       c.inFile ? dir.File("notice.txt") : c.given}),
                  kExitOk)
            << err.str();
        EXPECT_EQ(ReadBytes(Published("1/resinfo-release1.txt")), c.published);
    }
    EXPECT_EQ(ReadBytes(Published("kuvaro.exe.md5")), digestBefore);
}

TEST_F(Publish, MessagesTheLauncherWouldMisreadAreRefused) {
    WriteBytes(dir.File("empty.txt"), "");
    WriteBytes(dir.File("bom-only.txt"), "\xEF\xBB\xBF");
    WriteBytes(dir.File("address.txt"), "BASEURL=http://h/");
    WriteBytes(dir.File("emoji.txt"), kNoticeUtf8 + "\r\n\xF0\x9F\x98\x80\r\n");
    // Latin-1 ("Café") after Shift_JIS: neither form holds past it.
    WriteBytes(dir.File("mixed.txt"), kNoticeShiftJis + "Caf\xE9");
    WriteBytes(dir.File("utf16.txt"), std::string("\xFF\xFE\x4D\x00", 4));
    WriteBytes(dir.File("utf16-no-mark.txt"), std::string("M\0a\0i\0n\0t\0", 10));
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> errorParts;
    } cases[] = {
        {{"--message="}, kExitUsage, {"empty"}},
        {{"--message", "BASEURL=http://h/"}, kExitUsage, {"--base-url"}},
        {{"--message-file", dir.File("empty.txt")}, kExitUsage, {"empty"}},
        {{"--message-file", dir.File("bom-only.txt")}, kExitUsage, {"empty"}},
        {{"--message-file", dir.File("address.txt")}, kExitUsage, {"--base-url"}},
        {{"--message-file", dir.File("missing.txt")}, kExitInput, {"missing.txt"}},
        // Characters that code page 932 lacks, named as the operator typed them.
        {{"--message", "Closed, refunds of 5 \xE2\x82\xAC"}, kExitUsage, {"U+20AC \"\xE2\x82\xAC\"", "offset 21"}},
        {{"--message-file", dir.File("emoji.txt")}, kExitUsage, {"U+1F600 \"\xF0\x9F\x98\x80\"", "offset 29"}},
        // Look-alikes that Shift_JIS would only give as another character:
        // the wave dash as the full-width tilde, the yen sign as a backslash.
        // The error names the character to write instead.
        {{"--message", "18:00\xE3\x80\x9C" "20:00"}, kExitUsage, {"U+301C", "write \"\xEF\xBD\x9E\" instead"}},
        {{"--message", "500\xC2\xA5"}, kExitUsage, {"U+00A5", "write \"\xEF\xBF\xA5\" instead"}},
        {{"--message-file", dir.File("mixed.txt")}, kExitUsage,
         {"UTF-8 (broken at byte offset 0)", "Shift_JIS (broken at byte offset 21)"}},
        {{"--message-file", dir.File("utf16.txt")}, kExitUsage, {"the message is UTF-16 text", "save it as UTF-8"}},
        {{"--message-file", dir.File("utf16-no-mark.txt")}, kExitUsage, {"the message is UTF-16 text"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = {"--webroot", webRoot.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(Run(args), c.exitCode);
        EXPECT_EQ(err.str().rfind("kuvaro-publish: ", 0), 0u) << err.str();
        for (const std::string& part : c.errorParts) EXPECT_NE(err.str().find(part), std::string::npos) << err.str();
        EXPECT_FALSE(fs::exists(webRoot));
    }
}

TEST_F(Publish, InputErrorsWriteNothing) {
    const fs::path noClient = dir.path() / "no-client";
    fs::create_directories(noClient);
    WriteBytes((noClient / "gdiplus.dll").string(), "library");
    const fs::path clientIsFolder = dir.path() / "client-is-folder";
    fs::create_directories(clientIsFolder / "kuvaro.exe");
    const struct {
        fs::path folder;
        const char* errorPart;
    } cases[] = {
        {noClient, "no kuvaro.exe"},
        {dir.path() / "missing", "does not exist"},
        {clientIsFolder, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        EXPECT_EQ(Run({"--source", c.folder.string(), "--webroot", webRoot.string(), "--base-url", "http://h/"}),
                  kExitInput);
        EXPECT_NE(err.str().find(c.errorPart), std::string::npos) << err.str();
        EXPECT_FALSE(fs::exists(webRoot));
    }
}

TEST_F(Publish, BadBaseAddressWritesNothing) {
    EXPECT_EQ(Release("http://h/client"), kExitUsage);
    EXPECT_NE(err.str().find("http://h/client"), std::string::npos) << err.str();
    EXPECT_EQ(Release("http://h/../outside/"), kExitUsage);
    EXPECT_FALSE(fs::exists(webRoot));
    EXPECT_FALSE(fs::exists(dir.path() / "outside"));
}

TEST_F(Publish, UnwritableWebRoot) {
    // Tests run as root here, so permissions cannot make a folder unwritable;
    // a file where a folder must go can.
    WriteBytes(webRoot.string(), "a file, not a folder");
    EXPECT_EQ(Release("http://h/client/"), kExitOutput);
    EXPECT_NE(err.str().find("cannot create the folder"), std::string::npos) << err.str();
    EXPECT_EQ(Run({"--webroot", webRoot.string(), "--message", "hi"}), kExitOutput);

    fs::remove(webRoot);
    fs::create_directories(webRoot);
    WriteBytes(Published("1"), "in the way of the resource information's folder");
    EXPECT_EQ(Release("http://h/client/"), kExitOutput);
    EXPECT_EQ(ReadBytes(Published("1")), "in the way of the resource information's folder");
}

class VersionedPublish : public Publish {
protected:
    int Versioned(const std::string& base) {
        return Run({"--versioned", "--source", source.string(), "--webroot", webRoot.string(), "--base-url", base});
    }
    // Every file below `folder` with its bytes and time stamp.
    std::map<std::string, std::pair<std::string, fs::file_time_type>> Snapshot(const fs::path& folder) const {
        std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                files[entry.path().string()] = {ReadBytes(entry.path().string()), entry.last_write_time()};
        return files;
    }
    std::string ResourceInfo() const { return ReadBytes(Published("1/resinfo-release1.txt")); }
};

TEST_F(VersionedPublish, EachReleaseInAFolderOfItsOwnThatIsNeverWrittenAgain) {
    ASSERT_EQ(Versioned("http://h:8080/client/"), kExitOk) << err.str();
    EXPECT_EQ(ResourceInfo(), "BASEURL=http://h:8080/client/r1/");
    ExpectLauncherAccepts("client/r1/", "kuvaro.exe", client);
    const auto earlier = fs::last_write_time(webRoot / "client/r1/kuvaro.exe.gz") - std::chrono::hours(24);
    for (const char* file : {"client/r1/kuvaro.exe.gz", "client/r1/kuvaro.exe.md5", "1/resinfo-release1.txt"})
        fs::last_write_time(webRoot / file, earlier);
    const auto first = Snapshot(webRoot);

    // The same source again: nothing to publish.
    ASSERT_EQ(Versioned("http://h:8080/client/"), kExitOk) << err.str();
    EXPECT_NE(out.str().find("unchanged: release r1"), std::string::npos) << out.str();
    EXPECT_EQ(Snapshot(webRoot), first);

    // A new client goes into r2; r1 stays exactly as it was.
    const std::string newClient = test::AsProgram(PatternBytes(300001));
    WriteBytes(SourceFile("kuvaro.exe"), newClient);
    ASSERT_EQ(Versioned("http://h:8080/client/"), kExitOk) << err.str();
    EXPECT_EQ(ResourceInfo(), "BASEURL=http://h:8080/client/r2/");
    ExpectLauncherAccepts("client/r2/", "kuvaro.exe", newClient);
    const auto second = Snapshot(webRoot);
    // The tool's count of the folder names taken moves on with them.
    const std::string kFolderCount = (webRoot / tools::kFolderNumbersFileName).string();
    for (const auto& [path, file] : first) {
        if (path.find("resinfo") != std::string::npos || path == kFolderCount) continue;
        EXPECT_EQ(second.at(path), file) << path;
    }
    EXPECT_EQ(second.at(kFolderCount).first, "folder r2 http://h:8080/client/\nlive r2 http://h:8080/client/\n");

    // A folder that a stopped publication left is removed, never written
    // into, and its number is not used again.
    fs::create_directories(webRoot / "client/r4");
    WriteBytes(Published("client/r4/kuvaro.exe.md5"), "left over");
    WriteBytes(SourceFile("kuvaro.exe"), client);
    ASSERT_EQ(Versioned("http://h:8080/client/"), kExitOk) << err.str();
    EXPECT_EQ(ResourceInfo(), "BASEURL=http://h:8080/client/r5/");
    EXPECT_FALSE(fs::exists(webRoot / "client/r4"));
    EXPECT_NE(out.str().find("r4 (a release folder that no resource information ever named"),
              std::string::npos) << out.str();
    EXPECT_EQ(NamesIn(webRoot / "client/r5"), (std::set<std::string>{"kuvaro.exe.gz", "kuvaro.exe.md5"}));
}

TEST_F(VersionedPublish, AFailedReleaseLeavesNoFolderAndTheOldOneNamed) {
    ASSERT_EQ(Versioned("http://h/client/"), kExitOk) << err.str();
    // A folder in the place of the resource information makes its rename fail.
    const fs::path info = webRoot / "1/resinfo-release1.txt";
    fs::remove(info);
    fs::create_directories(info / "in-the-way");
    WriteBytes(SourceFile("kuvaro.exe"), test::AsProgram("a new client"));
    EXPECT_EQ(Versioned("http://h/client/"), kExitOutput);
    EXPECT_EQ(NamesIn(webRoot / "client"), std::set<std::string>{"r1"});
}

TEST_F(VersionedPublish, TheAddressIsTheFolderAboveTheReleases) {
    EXPECT_EQ(Versioned("http://h/client/r3/"), kExitUsage);
    EXPECT_NE(err.str().find("not of a release folder itself"), std::string::npos) << err.str();
    EXPECT_FALSE(fs::exists(webRoot / "client"));
}

// A new release folder offers the launcher of the release before it unless
// told otherwise, so that publishing a client fix never ends the offer.
TEST_F(VersionedPublish, EachReleaseCarriesTheLauncherOn) {
    const std::string launcher = test::LauncherProgram(PatternBytes(90000) + "first launcher");
    const std::string newLauncher = test::LauncherProgram(PatternBytes(90000) + "second launcher");
    const std::string launcherFile = SourceFile("kuvaro-launcher.exe");
    const auto launcherFiles = [&](const std::string& release) {
        std::pair<std::string, std::string> files;
        const fs::path folder = webRoot / "client" / release;
        if (fs::exists(folder / "kuvaro-launcher.exe.md5"))
            files = {ReadBytes((folder / "kuvaro-launcher.exe.md5").string()),
                     ReadBytes((folder / "kuvaro-launcher.exe.gz").string())};
        return files;
    };
    // A fixed publication at the same address first: the switch to release
    // folders carries its launcher along too.
    WriteBytes(launcherFile, launcher);
    ASSERT_EQ(Run({"--source", source.string(), "--webroot", webRoot.string(), "--base-url", "http://h/client/",
                   "--launcher", launcherFile}),
              kExitOk) << err.str();
    const struct {
        const char* step;
        std::string launcherBytes;  // written to the launcher file first, when not empty
        std::string clientBytes;
        std::vector<std::string> extra;
        std::string release;  // the one the resource information names afterwards
        std::string line;
        const std::string* offered;  // the launcher that release offers; none when null
    } steps[] = {
        {"the switch to release folders", "", client, {}, "r1", "kuvaro-launcher.exe: carried over from client",
         &launcher},
        {"the same launcher given", "", client, {"--launcher", launcherFile}, "r1", "unchanged: release r1",
         &launcher},
        {"a new launcher with the same client", newLauncher, client, {"--launcher", launcherFile}, "r2",
         "kuvaro-launcher.exe: digest", &newLauncher},
        {"a client fix alone", "", test::AsProgram("a fixed client"), {}, "r3",
         "kuvaro-launcher.exe: carried over from r2", &newLauncher},
        {"withdrawn", "", test::AsProgram("a fixed client"), {"--no-launcher"}, "r4",
         "kuvaro-launcher.exe: not published", nullptr},
        {"nothing to carry", "", test::AsProgram("a fixed client"), {}, "r4", "unchanged: release r4", nullptr},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        if (!step.launcherBytes.empty()) WriteBytes(launcherFile, step.launcherBytes);
        WriteBytes(SourceFile("kuvaro.exe"), step.clientBytes);
        std::vector<std::string> args = {"--versioned", "--source", source.string(), "--webroot", webRoot.string(),
                                         "--base-url", "http://h/client/"};
        args.insert(args.end(), step.extra.begin(), step.extra.end());
        ASSERT_EQ(Run(args), kExitOk) << err.str();
        EXPECT_EQ(err.str(), "");
        EXPECT_NE(out.str().find(step.line), std::string::npos) << out.str();
        EXPECT_EQ(ResourceInfo(), "BASEURL=http://h/client/" + step.release + "/");
        if (step.offered)
            ExpectLauncherAccepts("client/" + step.release + "/", "kuvaro-launcher.exe", *step.offered);
        else
            EXPECT_FALSE(fs::exists(webRoot / "client" / step.release / "kuvaro-launcher.exe.md5"));
    }
    // Carried means copied: the same archive, byte for byte.
    EXPECT_EQ(launcherFiles("r3"), launcherFiles("r2"));
    EXPECT_EQ(launcherFiles("r1"), (std::pair<std::string, std::string>{
                                       ReadBytes(Published("client/kuvaro-launcher.exe.md5")),
                                       ReadBytes(Published("client/kuvaro-launcher.exe.gz"))}));
}

// Mistakes an operator makes by hand, over a web root with release r1: each
// is refused with the line that names it, and the web root stays as it was.
TEST_F(VersionedPublish, OperatorMistakesAreRefusedAndChangeNothing) {
    ASSERT_EQ(Versioned("http://h/client/"), kExitOk) << err.str();
    const auto before = Snapshot(webRoot);
    std::string peBeyondEnd = test::AsProgram("");
    peBeyondEnd[0x3D] = '\x10';  // the PE header said to lie at 0x1040, in a file of 68 bytes
    const struct {
        const char* label;
        std::map<std::string, std::string> sourceFiles;
        std::vector<std::string> args;
        int exitCode;
        std::string line;
    } rows[] = {
        {"a fixed publication into the current release folder", {}, {"--base-url", "http://h/client/r1/"},
         kExitUsage, "the base address names the release folder r1"},
        {"a fixed publication into a release folder of its own naming", {}, {"--base-url", "http://h/client/r2/"},
         kExitUsage, "only --versioned writes"},
        {"an empty client", {{"kuvaro.exe", ""}}, {"--base-url", "http://h/client/"}, kExitInput,
         "kuvaro.exe is empty, so it is not a Windows program"},
        {"a script for a client", {{"kuvaro.exe", "#!/bin/sh\n"}}, {"--versioned", "--base-url", "http://h/client/"},
         kExitInput, "kuvaro.exe does not start with \"MZ\""},
        {"an MZ header without a PE header", {{"kuvaro.exe", "MZ" + std::string(100, '\0')}},
         {"--base-url", "http://h/other/"}, kExitInput, "no PE signature at offset 0, where its MZ header points"},
        {"a PE header past the end", {{"kuvaro.exe", peBeyondEnd}}, {"--base-url", "http://h/other/"}, kExitInput,
         "points to offset 4160, past its end"},
        {"a library that is no program", {{"gdiplus.dll", "not a library"}}, {"--base-url", "http://h/other/"},
         kExitInput, "gdiplus.dll does not start with \"MZ\""},
        {"an empty launcher", {{"kuvaro-launcher.exe", ""}},
         {"--versioned", "--base-url", "http://h/client/", "--launcher", SourceFile("kuvaro-launcher.exe")},
         kExitInput, "kuvaro-launcher.exe is empty, so it is not a Windows program"},
        {"a launcher that is no program", {{"kuvaro-launcher.exe", "#!/bin/sh\n"}},
         {"--base-url", "http://h/other/", "--launcher", SourceFile("kuvaro-launcher.exe")}, kExitInput,
         "kuvaro-launcher.exe does not start with \"MZ\""},
        {"a launcher that is not there", {},
         {"--base-url", "http://h/other/", "--launcher", SourceFile("absent.exe")}, kExitInput,
         "the launcher program " + SourceFile("absent.exe") + " does not exist"},
        {"a launcher given and withdrawn at once", {{"kuvaro-launcher.exe", client}},
         {"--versioned", "--base-url", "http://h/client/", "--launcher", SourceFile("kuvaro-launcher.exe"),
          "--no-launcher"},
         kExitUsage, "--launcher and --no-launcher exclude each other"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        WriteBytes(SourceFile("kuvaro.exe"), client);
        fs::remove(source / "gdiplus.dll");
        for (const auto& [name, bytes] : row.sourceFiles) WriteBytes(SourceFile(name), bytes);
        std::vector<std::string> args = {"--source", source.string(), "--webroot", webRoot.string()};
        args.insert(args.end(), row.args.begin(), row.args.end());
        EXPECT_EQ(Run(args), row.exitCode);
        EXPECT_EQ(err.str().rfind("kuvaro-publish: ", 0), 0u) << err.str();
        EXPECT_NE(err.str().find(row.line), std::string::npos) << err.str();
        EXPECT_EQ(out.str(), "");  // refused before any progress is reported
        EXPECT_EQ(Snapshot(webRoot), before);
        EXPECT_FALSE(fs::exists(webRoot / "other"));
    }
}

#ifndef _WIN32
// The web server reads as a user of its own: whatever umask the operator
// publishes under, it must be able to read every file and folder.
TEST_F(VersionedPublish, PublishedFilesAreReadableByAllWhateverTheUmask) {
    const mode_t previous = ::umask(077);
    const int versioned = Versioned("http://h/client/");
    const int fixed = Run({"--source", source.string(), "--webroot", webRoot.string(), "--base-url",
                           "http://h/fixed/a/", "--move-path"});
    ::umask(previous);
    ASSERT_EQ(versioned, kExitOk) << err.str();
    ASSERT_EQ(fixed, kExitOk) << err.str();

    const auto readableByAll = [&] {
        std::vector<fs::path> paths{webRoot};
        for (const auto& entry : fs::recursive_directory_iterator(webRoot)) paths.push_back(entry.path());
        for (const fs::path& path : paths) {
            const fs::perms expected = fs::is_directory(path) ? fs::perms(0755) : fs::perms(0644);
            EXPECT_EQ(fs::status(path).permissions(), expected) << path;
        }
    };
    readableByAll();

    // A file left unreadable by an earlier publication is mended by the next,
    // even when its bytes do not change.
    fs::permissions(webRoot / "fixed/a/kuvaro.exe.gz", fs::perms(0600));
    fs::permissions(webRoot / "1/resinfo-release1.txt", fs::perms(0600));
    ASSERT_EQ(Release("http://h/fixed/a/"), kExitOk) << err.str();
    EXPECT_NE(out.str().find("kuvaro.exe: unchanged"), std::string::npos) << out.str();
    readableByAll();
}
#endif

TEST_F(Publish, HelpAndUsageErrors) {
    EXPECT_EQ(Run({"--help"}), kExitOk);
    EXPECT_NE(out.str().find("Usage:"), std::string::npos);
    EXPECT_EQ(Run({"--webroot", webRoot.string()}), kExitUsage);
    EXPECT_NE(err.str().find("--help"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace kuvaro::publish
