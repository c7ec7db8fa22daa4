// The version resource that tells the launcher from any other program:
// read from real layouts and stand-ins, the same whatever pieces the bytes
// arrive in, and never read outside them when damaged.
#include "common/version_resource.h"

#include <gtest/gtest.h>

#include <string>

#include "support/program_bytes.h"
#include "support/temp_dir.h"

namespace kuvaro::tools {
namespace {

std::string FaultInPiecesOf(const std::string& bytes, std::size_t piece) {
    LauncherScanner scanner;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        scanner.Feed(reinterpret_cast<const unsigned char*>(bytes.data() + at), std::min(piece, bytes.size() - at));
    return scanner.Fault();
}

const std::map<std::string, std::string> kLauncherTexts = {{"FileDescription", "Kuvaro launcher"},
                                                           {"InternalName", "kuvaro-launcher"},
                                                           {"OriginalFilename", "kuvaro-launcher.exe"}};

TEST(LauncherVersion, NamedOnlyByTheLaunchersOwnNames) {
    const std::string tail = test::PatternBytes(9000);
    const struct {
        const char* label;
        std::string bytes;
        const char* fault;  // "" for the launcher, else a part of the fault
    } rows[] = {
        {"the launcher", test::LauncherProgram(tail), ""},
        {"its names in capitals",
         test::ProgramWithVersion({{"InternalName", "KUVARO-LAUNCHER"}, {"OriginalFilename", "Kuvaro-Launcher.EXE"}},
                                  tail),
         ""},
        {"the client's names",
         test::ProgramWithVersion({{"InternalName", "kuvaro"}, {"OriginalFilename", "kuvaro.exe"}}, tail),
         "has a version resource naming OriginalFilename \"kuvaro.exe\", InternalName \"kuvaro\""},
        {"the launcher's file name without its internal name",
         test::ProgramWithVersion({{"OriginalFilename", "kuvaro-launcher.exe"}, {"FileDescription", "x"}}, tail),
         "OriginalFilename \"kuvaro-launcher.exe\", no InternalName, FileDescription \"x\""},
        {"a version resource without texts", test::ProgramWithVersion({}, tail),
         "has a version resource without texts"},
        {"no optional header", test::AsProgram(tail), "has no version resource: its optional header is of unknown kind (magic 0x"},
        {"no resources at all", test::ProgramWithoutResources(tail), "has no version resource (no resources at all)"},
        {"no MZ header", tail, "has no MZ header"},
        {"empty", "", "has no MZ header"},
        {"the launcher cut inside its resource section", test::LauncherProgram("").substr(0, 0x280),
         "runs past its end"},
    };
    for (const auto& row : rows)
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{4097},
                                  row.bytes.size() + 1}) {
            const std::string fault = FaultInPiecesOf(row.bytes, piece);
            if (*row.fault == '\0') {
                EXPECT_EQ(fault, "") << row.label << ", pieces of " << piece;
            } else {
                EXPECT_NE(fault.find(row.fault), std::string::npos)
                    << row.label << ", pieces of " << piece << ": " << fault;
            }
        }
}

// Every byte of the headers and the resource section changed in turn: the
// verdict is the same in pieces as whole (the sanitizers watch the reads),
// and no change makes another program's resource name the launcher.
TEST(LauncherVersion, DamageReadsNothingOutside) {
    const std::string client =
        test::ProgramWithVersion({{"InternalName", "kuvaro"}, {"OriginalFilename", "kuvaro.exe"}}, "");
    const std::string launcher = test::LauncherProgram("");
    for (const std::string* original : {&client, &launcher})
        for (std::size_t at = 0; at < original->size(); ++at)
            for (unsigned char value : {0x00, 0x7F, 0xFF}) {
                std::string bytes = *original;
                bytes[at] = static_cast<char>(value);
                const std::string whole = LauncherFault(bytes);
                ASSERT_EQ(FaultInPiecesOf(bytes, 13), whole) << "byte " << at << " = " << int{value};
                if (original == &client) {
                    ASSERT_NE(whole, "") << "byte " << at << " = " << int{value};
                }
            }
}

std::string Wide16(const std::string& text) {
    std::string wide;
    for (char c : text) wide += std::string{c, '\0'};
    return wide;
}

#ifdef KUVARO_BUILT_LAUNCHER
// The version resource a file holds, read as the tool reads it.
bool ReadVersionOf(const std::string& path, VersionStrings& version) {
    const std::string bytes = test::ReadBytes(path);
    ResourceSection section;
    bool found = false;
    if (!LocateResourceSection(bytes.substr(0, kProgramHeadBytes), section).empty() || !section.present) return false;
    ReadVersionResource(bytes.substr(section.fileOffset, section.bytes), section, found, version);
    return found;
}
#endif

TEST(LauncherVersion, OfAFile) {
    test::TempDir dir;
    const struct {
        const char* label;
        std::string bytes;
        const char* fault;  // "" when the tool takes it for the launcher
    } rows[] = {
        {"a version resource naming the launcher", test::LauncherProgram(test::PatternBytes(200000)), ""},
        {"no version resource, the launcher's window class",
         test::ProgramWithoutResources(test::PatternBytes(2000) + Wide16(kLauncherMark)), ""},
        {"no version resource, no window class", test::ProgramWithoutResources(test::PatternBytes(2000)),
         "has no version resource (no resources at all) and does not carry the launcher's window class"},
        {"a version resource naming the client, with the window class",
         test::ProgramWithVersion({{"InternalName", "kuvaro"}, {"OriginalFilename", "kuvaro.exe"}},
                                  Wide16(kLauncherMark)),
         "has a version resource naming OriginalFilename \"kuvaro.exe\""},
    };
    for (const auto& row : rows) {
        test::WriteBytes(dir.File("program.exe"), row.bytes);
        const std::string fault = LauncherFault(std::filesystem::path(dir.File("program.exe")));
        if (*row.fault == '\0') {
            EXPECT_EQ(fault, "") << row.label;
        } else {
            EXPECT_NE(fault.find(row.fault), std::string::npos) << row.label << ": " << fault;
        }
    }
    EXPECT_EQ(LauncherFault(std::filesystem::path(dir.File("absent.exe"))), "cannot be read");
#ifdef KUVARO_BUILT_LAUNCHER
    // The programs as this build makes them. The default launcher's
    // resources are its icon alone, so its window class tells it; one built
    // with its version resource names itself there; the client passes for
    // neither.
    VersionStrings version;
    EXPECT_FALSE(ReadVersionOf(KUVARO_BUILT_LAUNCHER, version));
    EXPECT_EQ(LauncherFault(std::filesystem::path(KUVARO_BUILT_LAUNCHER)), "");
    ASSERT_TRUE(ReadVersionOf(KUVARO_NAMED_LAUNCHER, version));
    EXPECT_EQ(version.strings["OriginalFilename"], kLauncherOriginalFilename);
    EXPECT_EQ(version.strings["InternalName"], kLauncherInternalName);
    EXPECT_EQ(LauncherFault(std::filesystem::path(KUVARO_NAMED_LAUNCHER)), "");
    EXPECT_NE(LauncherFault(std::filesystem::path(KUVARO_BUILT_CLIENT)), "");
#endif
}

}  // namespace
}  // namespace kuvaro::tools
