// The mark that tells the launcher from any other program: found in every
// form and at every split of the pieces it arrives in, and carried by the
// launcher as built.
#include "common/program_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace kuvaro::tools {
namespace {

std::string Wide(const std::string& text) {
    std::string wide;
    for (char c : text) wide += std::string{c, '\0'};
    return wide;
}

bool FoundInPiecesOf(const std::string& bytes, std::size_t piece) {
    LauncherMarkScanner scanner;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        scanner.Feed(reinterpret_cast<const unsigned char*>(bytes.data() + at), std::min(piece, bytes.size() - at));
    return scanner.found();
}

TEST(LauncherMark, FoundAtEverySplitAndOnlyWhole) {
    const std::string filler(300, 'x');
    const struct {
        const char* label;
        std::string bytes;
        bool found;
    } rows[] = {
        {"UTF-16LE, as the launcher holds it", filler + Wide(kLauncherMark) + filler, true},
        {"single bytes", filler + kLauncherMark + filler, true},
        {"at the very end", filler + Wide(kLauncherMark), true},
        {"the client's class only", filler + Wide("WC_KUVARO_WIN_APP_MAIN") + filler, false},
        {"cut short by one character", filler + Wide(std::string(kLauncherMark).substr(1)) + filler, false},
        {"nothing", filler, false},
    };
    for (const auto& row : rows)
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{47}, std::size_t{48}, std::size_t{4096}})
            EXPECT_EQ(FoundInPiecesOf(row.bytes, piece), row.found) << row.label << ", pieces of " << piece;
}

TEST(LauncherMark, OfAFile) {
    test::TempDir dir;
    test::WriteBytes(dir.File("launcher.exe"), std::string(100000, 'a') + Wide(kLauncherMark));
    test::WriteBytes(dir.File("client.exe"), std::string(100000, 'a') + Wide("WC_KUVARO_WIN_APP_MAIN"));
    EXPECT_EQ(LauncherMarkFault(dir.File("launcher.exe")), "");
    EXPECT_NE(LauncherMarkFault(dir.File("client.exe")).find("does not carry the launcher's window class"),
              std::string::npos);
    EXPECT_EQ(LauncherMarkFault(dir.File("absent.exe")), "cannot be read");
#ifdef KUVARO_BUILT_LAUNCHER
    // The launcher as this build makes it: a change of its window class
    // that the tool did not follow would refuse every real launcher.
    EXPECT_EQ(LauncherMarkFault(KUVARO_BUILT_LAUNCHER), "");
#endif
}

}  // namespace
}  // namespace kuvaro::tools
