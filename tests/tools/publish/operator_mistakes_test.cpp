// What a new operator runs into in a first week with the tool, one row per
// case: the web root as earlier commands and a mishap left it, the command
// tried, its exit code, the line that names what is wrong, and whether the
// web root stays exactly as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "cli/commands.h"
#include "common/program_file.h"
#include "common/release_key.h"
#include "common/run_lock.h"
#include "integrity/gunzip.h"
#include "integrity/statement.h"
#include "publish/publisher.h"
#include "support/program_bytes.h"
#include "support/temp_dir.h"

namespace kuvaro::publish {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::WriteBytes;
using Args = std::vector<std::string>;

// One scratch site: two client builds, a launcher, a key, a web root.
struct Site {
    Site() {
        fs::create_directories(source);
        fs::create_directories(source2);
        WriteBytes((source / "kuvaro.exe").string(), client);
        WriteBytes((source2 / "kuvaro.exe").string(), client2);
        WriteBytes(launcherFile, test::LauncherProgram(test::PatternBytes(90000)));
        WriteBytes(otherProgram, test::ProgramWithoutResources(test::PatternBytes(50000) + "some other tool"));
        WriteBytes(namedProgram, test::ProgramWithVersion({{"InternalName", "kuvaro"},
                                                           {"OriginalFilename", "kuvaro.exe"},
                                                           {"FileDescription", "Kuvaro"}},
                                                          test::PatternBytes(40000)));
    }

    // The placeholders of a row's arguments filled in.
    Args Fill(const Args& args) const {
        const std::map<std::string, std::string> values = {
            {"{src}", source.string()},         {"{src2}", source2.string()},
            {"{www}", webRoot.string()},        {"{key}", keyFile},
            {"{newkey}", newKeyFile},           {"{launcher}", launcherFile},
            {"{client}", (source / "kuvaro.exe").string()}, {"{other}", otherProgram}, {"{named}", namedProgram},
            {"{keyinside}", (webRoot / "release.key").string()}, {"{newroot}", (dir.path() / "new-www").string()},
        };
        Args filled;
        for (const std::string& arg : args) filled.push_back(values.count(arg) ? values.at(arg) : arg);
        return filled;
    }
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> files;
        std::error_code ec;
        if (!fs::exists(webRoot, ec)) return files;
        // The lock of another run in a row is that run's, not the site's.
        for (const auto& entry : fs::recursive_directory_iterator(webRoot))
            if (entry.is_regular_file() && entry.path().filename() != tools::kWebRootLockName)
                files[fs::relative(entry.path(), webRoot).generic_string()] = ReadBytes(entry.path().string());
        return files;
    }
    std::string At(const std::string& relative) const { return (webRoot / relative).string(); }

    test::TempDir dir;
    const fs::path source = dir.path() / "client";
    const fs::path source2 = dir.path() / "client2";
    const fs::path webRoot = dir.path() / "www";
    const std::string keyFile = dir.File("release.key");
    const std::string newKeyFile = dir.File("new.key");
    const std::string launcherFile = dir.File("kuvaro-launcher.exe");
    const std::string otherProgram = dir.File("tool.exe");
    const std::string namedProgram = dir.File("named.exe");
    const std::string client = test::AsProgram(test::PatternBytes(200000) + "first client");
    const std::string client2 = test::AsProgram(test::PatternBytes(200000) + "second client");
    std::unique_ptr<tools::RunLock> heldByAnother;
};

// The file a launcher would install from a published archive.
std::string Unpacked(const Site& site, const std::string& archive) {
    const std::string target = site.dir.File("unpacked");
    WriteBytes(target, "");
    UnpackGzipFile(site.At(archive).c_str(), target.c_str());
    return ReadBytes(target);
}

void OverwriteMiddle(const std::string& path) {
    std::string bytes = ReadBytes(path);
    bytes.replace(bytes.size() / 2, 4, "\xDE\xAD\xBE\xEF");
    WriteBytes(path, bytes);
}

const Args kFixed = {"--source", "{src}", "--webroot", "{www}", "--base-url", "http://h/c/"};
const Args kVersioned = {"--versioned", "--source", "{src}", "--webroot", "{www}", "--base-url", "http://h/c/"};
const Args kVersioned2 = {"--versioned", "--source", "{src2}", "--webroot", "{www}", "--base-url", "http://h/c/"};

Args With(Args args, const Args& extra) {
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

struct Row {
    const char* label;
    bool needsSigning;
    std::vector<Args> setup;                   // each must succeed
    std::function<void(Site&)> mishap;         // what happened then; may be empty
    Args command;
    int exitCode;
    std::string line;                          // in what the command printed
    bool unchanged;                            // the web root is byte for byte as before the command
    std::function<void(Site&)> after;          // more to expect; may be empty
};

TEST(OperatorMistakes, EachIsRefusedOrMendedWithOneLine) {
    const Args keygen = {"keygen", "--out", "{key}"};
    const Args signedFixed = With(kFixed, {"--sign-key", "{key}"});
    const Args signedVersioned = With(kVersioned, {"--sign-key", "{key}"});
    const Row rows[] = {
        // Two runs at once.
        {"a publication while another holds the web root", false, {kVersioned},
         [](Site& site) {
             site.heldByAnother = std::make_unique<tools::RunLock>();
             ASSERT_EQ(site.heldByAnother->Acquire(site.webRoot / ".kuvaro-publish.lock",
                                                    "pid 77 on host, since now: kuvaro-publish publishing",
                                                    tools::LockWait{}), "");
             WriteBytes((site.source / "kuvaro.exe").string(), site.client2);
         },
         With(kVersioned, {"--wait", "0"}), kExitBusy, "(pid 77 on host, since now: kuvaro-publish publishing)",
         true, nullptr},
        {"a prune while another holds the web root", false, {kVersioned},
         [](Site& site) {
             site.heldByAnother = std::make_unique<tools::RunLock>();
             ASSERT_EQ(site.heldByAnother->Acquire(site.webRoot / ".kuvaro-publish.lock", "pid 78 on host",
                                                    tools::LockWait{}), "");
         },
         {"prune", "--webroot", "{www}", "--keep", "1", "--wait", "0"}, kExitBusy, "another run holds", true, nullptr},
        // A signed run that failed half way.
        {"the run after one that stopped half way", true, {keygen, signedVersioned},
         [](Site& site) {
             // What a run killed after taking its number leaves in the record.
             WriteBytes(site.keyFile + ".last-release", "2\nwebroot " + fs::weakly_canonical(site.webRoot).string() +
                                                            "\ncompleted no\n");
             WriteBytes((site.source / "kuvaro.exe").string(), site.client2);
         },
         signedVersioned, kExitOk, "release 2 into this web root did not complete; going on with release 3", false,
         nullptr},
        {"the same record, another web root", true, {keygen, signedVersioned},
         [](Site& site) {
             WriteBytes(site.keyFile + ".last-release", "2\nwebroot /srv/other\ncompleted no\n");
             WriteBytes((site.source / "kuvaro.exe").string(), site.client2);
         },
         signedVersioned, kExitUsage, "for the web root /srv/other", true, nullptr},
        // Publishing again mends what check reports.
        {"an archive damaged mid-file, fixed layout", false, {kFixed},
         [](Site& site) { OverwriteMiddle(site.At("c/kuvaro.exe.gz")); }, kFixed, kExitOk,
         "kuvaro.exe: digest ", false,
         [](Site& site) { EXPECT_EQ(Unpacked(site, "c/kuvaro.exe.gz"), site.client); }},
        {"the same, signed", true, {keygen, signedFixed},
         [](Site& site) { OverwriteMiddle(site.At("c/kuvaro.exe.gz")); }, signedFixed, kExitOk,
         "kuvaro.exe: digest ", false,
         [](Site& site) { EXPECT_EQ(Unpacked(site, "c/kuvaro.exe.gz"), site.client); }},
        {"an archive damaged in the current release folder", false, {kVersioned},
         [](Site& site) { OverwriteMiddle(site.At("c/r1/kuvaro.exe.gz")); }, kVersioned, kExitOk, "release r2: ",
         false, [](Site& site) { EXPECT_EQ(Unpacked(site, "c/r2/kuvaro.exe.gz"), site.client); }},
        // What an interrupted run left.
        {"a temporary file in the live folder, checked", false, {kFixed},
         [](Site& site) { WriteBytes(site.At("c/kuvaro.exe.gz.tmp-0badc0de"), std::string(5000, 'x')); },
         {"check", "--webroot", "{www}"}, 1,
         "kuvaro.exe.gz.tmp-0badc0de: the temporary file of a write that did not complete, 5000 bytes", true,
         nullptr},
        {"the same, published again", false, {kFixed},
         [](Site& site) { WriteBytes(site.At("c/kuvaro.exe.gz.tmp-0badc0de"), std::string(5000, 'x')); }, kFixed,
         kExitOk, "(the temporary file of a write that did not complete)", false,
         [](Site& site) { EXPECT_FALSE(fs::exists(site.At("c/kuvaro.exe.gz.tmp-0badc0de"))); }},
        {"an unnamed release folder, pruned", false, {kVersioned},
         [](Site& site) {
             fs::create_directories(site.webRoot / "c/r7");
             WriteBytes(site.At("c/r7/kuvaro.exe.md5"), "half a release");
         },
         {"prune", "--webroot", "{www}", "--keep", "2"}, kExitOk, "r7: removed (left by a publication that did not "
         "complete", false, [](Site& site) { EXPECT_FALSE(fs::exists(site.webRoot / "c/r7")); }},
        // A message between two releases keeps the launcher offered.
        {"a release without --launcher after a message", false,
         {With(kVersioned, {"--launcher", "{launcher}"}), {"--webroot", "{www}", "--message",
                                                           "\xE3\x83\xA1\xE3\x83\xB3\xE3\x83\x86\xE3\x83\x8A\xE3\x83\xB3"
                                                           "\xE3\x82\xB9\xE4\xB8\xAD"}},
         nullptr, kVersioned2, kExitOk, "kuvaro-launcher.exe: carried over from r1",
         false, [](Site& site) { EXPECT_TRUE(fs::exists(site.At("c/r2/kuvaro-launcher.exe.gz"))); }},
        // A rotation always publishes.
        {"--rotate-key with the source unchanged", true, {keygen, signedVersioned, {"keygen", "--out", "{newkey}"}},
         nullptr, With(kVersioned, {"--sign-key", "{newkey}", "--rotate-key"}), kExitOk, "release r2: ", false,
         [](Site& site) {
             tools::ReleaseKey rotated;
             ASSERT_EQ(rotated.Load(site.newKeyFile), "");
             Statement statement;
             ASSERT_TRUE(ParseStatement(ReadBytes(site.At("c/r2/kuvaro.exe.sig")), statement));
             EXPECT_EQ(statement.key, rotated.publicKey());
             EXPECT_EQ(statement.release, 2u);
             std::ostringstream out, err;
             EXPECT_EQ(cli::RunTool(site.Fill(With(kVersioned, {"--sign-key", "{newkey}"})), out, err), kExitOk)
                 << err.str();
         }},
        {"the new key after a rotation, with a fixed layout's statements left beside the releases", true,
         {keygen, signedFixed, signedVersioned, {"keygen", "--out", "{newkey}"},
          With(kVersioned2, {"--sign-key", "{newkey}", "--rotate-key"})},
         [](Site& site) { WriteBytes((site.source / "kuvaro.exe").string(), site.client2 + "3"); },
         With(kVersioned, {"--sign-key", "{newkey}"}), kExitOk, "release r3: ", false, nullptr},
        // The launcher must be the launcher.
        {"the game client as the launcher", false, {kVersioned}, nullptr,
         With(kVersioned, {"--launcher", "{client}"}), kExitInput, "is the game client", true, nullptr},
        {"another Windows program as the launcher", false, {kVersioned}, nullptr,
         With(kVersioned, {"--launcher", "{other}"}), kExitInput,
         "has no version resource (no resources at all) and does not carry the launcher's window class "
         "WC_KUVARO_WIN_APP_UPDATE, so it is not the Kuvaro launcher", true, nullptr},
        {"a program whose version resource names another program, as the launcher", false, {kVersioned}, nullptr,
         With(kVersioned, {"--launcher", "{named}"}), kExitInput,
         "has a version resource naming OriginalFilename \"kuvaro.exe\", InternalName \"kuvaro\", FileDescription "
         "\"Kuvaro\", so it is not the Kuvaro launcher", true, nullptr},
        {"the client published as the launcher by hand, checked", false, {kFixed},
         [](Site& site) {
             fs::copy_file(site.At("c/kuvaro.exe.gz"), site.At("c/kuvaro-launcher.exe.gz"));
             fs::copy_file(site.At("c/kuvaro.exe.md5"), site.At("c/kuvaro-launcher.exe.md5"));
         },
         {"check", "--webroot", "{www}"}, 1, "PROBLEM [launcher-is-client]", true, nullptr},
        // Another host or port.
        {"a base address on another port", false, {kFixed}, nullptr,
         {"--source", "{src}", "--webroot", "{www}", "--base-url", "http://h:8080/c/"}, kExitUsage,
         "the base address live now is http://h/c/ (http://h:80), and this publication would send every launcher to "
         "http://h:8080", true, nullptr},
        {"the same, meant", false, {kFixed}, nullptr,
         {"--source", "{src}", "--webroot", "{www}", "--base-url", "http://h:8080/c/", "--move-host"}, kExitOk,
         "resource information: written", false, nullptr},
        // Another folder of the same host: numbering starts again there, so
        // it takes saying, and the launcher offered now goes along.
        {"a typing slip in the base path", false, {With(kVersioned, {"--launcher", "{launcher}"})}, nullptr,
         {"--versioned", "--source", "{src2}", "--webroot", "{www}", "--base-url", "http://h/clinet/"}, kExitUsage,
         "would send every launcher to the folder /clinet/ instead, with releases numbered from there on; if that "
         "is meant, give --move-path", true, nullptr},
        {"the same, meant", false, {With(kVersioned, {"--launcher", "{launcher}"})}, nullptr,
         {"--versioned", "--source", "{src2}", "--webroot", "{www}", "--base-url", "http://h/next/", "--move-path"},
         kExitOk, "kuvaro-launcher.exe: carried over from r1", false,
         [](Site& site) {
             EXPECT_EQ(ReadBytes(site.At("1/resinfo-release1.txt")), "BASEURL=http://h/next/r1/");
             EXPECT_EQ(Unpacked(site, "next/r1/kuvaro-launcher.exe.gz"), ReadBytes(site.launcherFile));
         }},
        {"a move from release folders to a fixed folder", false, {With(kVersioned, {"--launcher", "{launcher}"})},
         nullptr, {"--source", "{src2}", "--webroot", "{www}", "--base-url", "http://h/fixed/", "--move-path"}, kExitOk,
         "kuvaro-launcher.exe: carried over from r1", false,
         [](Site& site) { EXPECT_EQ(Unpacked(site, "fixed/kuvaro-launcher.exe.gz"), ReadBytes(site.launcherFile)); }},
        // Host names know no case: the same host, in capitals.
        {"the same host in capitals", false, {kFixed}, nullptr,
         {"--source", "{src}", "--webroot", "{www}", "--base-url", "http://H:80/c/"}, kExitOk,
         "resource information: written", false,
         [](Site& site) { EXPECT_EQ(ReadBytes(site.At("1/resinfo-release1.txt")), "BASEURL=http://H:80/c/"); }},
        // The way back from a broken client.
        {"promote the release before a broken one, signed", true,
         {keygen, With(signedVersioned, {"--launcher", "{launcher}"}), With(kVersioned2, {"--sign-key", "{key}"})},
         nullptr, {"promote", "r1", "--webroot", "{www}", "--sign-key", "{key}"}, kExitOk, "promoting r1", false,
         [](Site& site) {
             EXPECT_EQ(ReadBytes(site.At("1/resinfo-release1.txt")), "BASEURL=http://h/c/r3/");
             EXPECT_EQ(Unpacked(site, "c/r3/kuvaro.exe.gz"), site.client);
             EXPECT_EQ(Unpacked(site, "c/r3/kuvaro-launcher.exe.gz"), ReadBytes(site.launcherFile));
             for (const char* statement : {"c/r3/kuvaro.exe.sig", "c/r3/kuvaro-launcher.exe.sig",
                                           "1/resinfo-release1.txt.sig"}) {
                 Statement parsed;
                 ASSERT_TRUE(ParseStatement(ReadBytes(site.At(statement)), parsed)) << statement;
                 EXPECT_EQ(parsed.release, 3u) << statement;
             }
         }},
        {"promote a release that offered no launcher", false, {kVersioned, With(kVersioned2, {"--launcher", "{launcher}"})},
         nullptr, {"promote", "r1", "--webroot", "{www}"}, kExitOk, "kuvaro-launcher.exe: not published", false,
         [](Site& site) {
             EXPECT_EQ(Unpacked(site, "c/r3/kuvaro.exe.gz"), site.client);
             EXPECT_FALSE(fs::exists(site.At("c/r3/kuvaro-launcher.exe.gz")));
         }},
        {"promote a release that is not there", false, {kVersioned}, nullptr, {"promote", "r9", "--webroot", "{www}"},
         kExitInput, "there is no release folder", true, nullptr},
        {"promote a damaged release", false, {kVersioned, kVersioned2},
         [](Site& site) { OverwriteMiddle(site.At("c/r1/kuvaro.exe.gz")); }, {"promote", "r1", "--webroot", "{www}"},
         kExitInput, "is not a sound gzip archive", true, nullptr},
        {"promote without naming a release", false, {kVersioned}, nullptr, {"promote", "--webroot", "{www}"},
         kExitUsage, "promote takes the release folder first", true, nullptr},
        // The smaller ones.
        {"--source naming a file", false, {}, nullptr,
         {"--source", "{client}", "--webroot", "{www}", "--base-url", "http://h/c/"}, kExitInput,
         "is a file, not a folder", true, nullptr},
        {"prune of a mistyped web root", false, {}, nullptr, {"prune", "--webroot", "{www}x", "--keep", "2"},
         kExitInput, "the web root", true, nullptr},
        {"a folder as the key", true, {}, nullptr, With(kFixed, {"--sign-key", "{src}"}), kExitInput,
         "is a folder, not a key file", true, nullptr},
        {"a key kept in the web root", true, {kFixed, {"keygen", "--out", "{keyinside}"}}, nullptr,
         With(kFixed, {"--sign-key", "{keyinside}"}), kExitUsage, "lies inside the web root", true, nullptr},
        {"check of a message", false,
         {{"--webroot", "{www}", "--message", "\xE3\x83\xA1\xE3\x83\xB3\xE3\x83\x86\xE3\x83\x8A\xE3\x83\xB3\xE3\x82\xB9"
                                              "\xE4\xB8\xAD"}},
         nullptr, {"check", "--webroot", "{www}"}, 0,
         "\"\xE3\x83\xA1\xE3\x83\xB3\xE3\x83\x86\xE3\x83\x8A\xE3\x83\xB3\xE3\x82\xB9\xE4\xB8\xAD\" (Shift_JIS, shown "
         "decoded)", true, nullptr},
        {"prune --keep 1 right after a switch", false, {kVersioned, kVersioned2},
         nullptr, {"prune", "--webroot", "{www}", "--keep", "1"}, kExitOk,
         "warning: the resource information switched to r2", false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.needsSigning && !tools::SigningSupported()) continue;
        Site site;
        for (const Args& step : row.setup) {
            std::ostringstream out, err;
            ASSERT_EQ(cli::RunTool(site.Fill(step), out, err), kExitOk) << step[0] << ": " << err.str();
        }
        if (row.mishap) row.mishap(site);
        const auto before = site.Snapshot();
        std::ostringstream out, err;
        EXPECT_EQ(cli::RunTool(site.Fill(row.command), out, err), row.exitCode) << out.str() << err.str();
        EXPECT_NE((out.str() + err.str()).find(row.line), std::string::npos) << out.str() << err.str();
        if (row.unchanged) {
            EXPECT_EQ(site.Snapshot(), before);
        }
        if (row.after) row.after(site);
    }
}

// Every entry below `folder`, folders included, with its bytes and time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> Everything(const fs::path& folder) {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        entries[entry.path().generic_string()] = {entry.is_regular_file() ? ReadBytes(entry.path().string()) : "/",
                                                  entry.last_write_time()};
    return entries;
}

// A dry run reads and decides as the real run does, says so, and leaves
// every byte and time stamp as it was: no lock, no record, no folder.
TEST(OperatorMistakes, ADryRunSaysWhatItWouldDoAndWritesNothing) {
    Site site;
    const bool signing = tools::SigningSupported();
    std::vector<Args> setup = {signing ? Args{"keygen", "--out", "{key}"} : Args{"--help"},
                               With(kVersioned, signing ? Args{"--sign-key", "{key}"} : Args{})};
    for (const Args& step : setup) {
        std::ostringstream out, err;
        ASSERT_EQ(cli::RunTool(site.Fill(step), out, err), kExitOk) << err.str();
    }
    WriteBytes((site.source / "kuvaro.exe").string(), site.client2);
    WriteBytes(site.At("c/r1/kuvaro.exe.gz.tmp-0badc0de"), "cut");
    fs::create_directories(site.webRoot / "c/r5");
    const Args key = signing ? Args{"--sign-key", "{key}"} : Args{};
    const struct {
        const char* label;
        Args command;
        std::vector<std::string> lines;
    } rows[] = {
        {"a new release", With(With(kVersioned, key), {"--dry-run"}),
         {"dry run: nothing is written", signing ? "would sign as release 2" : "release r6:",
          "release r6: ", "(would be made)", "kuvaro.exe: would be written, digest ",
          "resource information: would be written", "would remove "}},
        // The archive is not written, so the patches are made to the source.
        {"a new release with patches", With(With(kVersioned, key), {"--dry-run", "--patches-from", "3"}),
         {"kuvaro.exe: would write a patch from ", " (r1), "}},
        {"a message", With(With(Args{"--webroot", "{www}", "--message", "Back at six"}, key), {"--dry-run"}),
         {"resource information: would be written"}},
        {"a promotion", With(Args{"promote", "r1", "--webroot", "{www}", "--dry-run"}, key),
         {"promoting r1", "unchanged: release r1 already holds these files"}},
        {"a prune", {"prune", "--webroot", "{www}", "--keep", "1", "--dry-run"},
         {"dry run: nothing is removed", "r5: would be removed", "kuvaro.exe.gz.tmp-0badc0de: would be removed"}},
        {"into a web root not made yet", {"--source", "{src}", "--webroot", "{newroot}", "--base-url", "http://h/n/",
                                          "--dry-run"},
         {"kuvaro.exe: would be written"}},
    };
    const auto before = Everything(site.dir.path());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::ostringstream out, err;
        EXPECT_EQ(cli::RunTool(site.Fill(row.command), out, err), kExitOk) << out.str() << err.str();
        for (const std::string& line : row.lines) EXPECT_NE(out.str().find(line), std::string::npos) << out.str();
        EXPECT_EQ(Everything(site.dir.path()), before);
    }
}

}  // namespace
}  // namespace kuvaro::publish
