#include "update/handover_text.h"

#include <gtest/gtest.h>

namespace kuvaro {
namespace {

TEST(HandoverText, ReadsBackWhatWasWritten) {
    HandoverText written;
    written.lock = 0x1C4;
    written.predecessor = 7;
    written.predecessorId = 0x5A8;
    written.ready = 0xFFFFFFFFu;
    written.targetName = L"kuvaro-launcher.exe";
    HandoverText read;
    ASSERT_TRUE(ParseHandover(FormatHandover(written), read));
    EXPECT_EQ(read.lock, written.lock);
    EXPECT_EQ(read.predecessor, written.predecessor);
    EXPECT_EQ(read.predecessorId, written.predecessorId);
    EXPECT_EQ(read.ready, written.ready);
    EXPECT_EQ(read.targetName, written.targetName);
    EXPECT_EQ(FormatHandover(written), L"452;7;1448;4294967295;kuvaro-launcher.exe");
}

// The player may have renamed the launcher, in any script.
TEST(HandoverText, TakesAnyPlainFileName) {
    HandoverText read;
    ASSERT_TRUE(ParseHandover(L"1;2;8;3;\x30AF\x30D0\x30ED Launcher (2).exe", read));
    EXPECT_EQ(read.targetName, L"\x30AF\x30D0\x30ED Launcher (2).exe");
}

// Whoever sets the variable must not make the new launcher rename itself
// anywhere but beside itself, nor take a handle value that cannot be one;
// anything short of a whole handover is none, and leaves `read` as it was.
TEST(HandoverText, RefusesAnythingButAWholeHandover) {
    const wchar_t* const refused[] = {
        L"",
        L"1;2;8;3",                             // no name
        L"1;2;8;3;",                            // empty name
        L"1;2;8;3;a;b",                         // a sixth field
        L"1;2;3;kuvaro-launcher.exe",           // no process id
        L"0;2;8;3;kuvaro-launcher.exe",         // no handle is zero
        L"1;2;0;3;kuvaro-launcher.exe",         // nor any process id
        L"1;4294967296;8;3;kuvaro-launcher.exe",  // past 32 bits
        L"1;2;4294967296;3;kuvaro-launcher.exe",
        L"1;99999999999;8;3;kuvaro-launcher.exe",
        L"-1;2;8;3;kuvaro-launcher.exe",
        L"1; 2;8;3;kuvaro-launcher.exe",
        L"0x10;2;8;3;kuvaro-launcher.exe",
        L"1;2;8;3;..\\kuvaro-launcher.exe",
        L"1;2;8;3;C:\\Windows\\notepad.exe",
        L"1;2;8;3;sub/kuvaro-launcher.exe",
        L"1;2;8;3;C:kuvaro-launcher.exe",
        L"1;2;8;3;..",
        L"1;2;8;3;.",
        L"1;2;8;3;kuvaro-launcher.exe.",        // would open kuvaro-launcher.exe
        L"1;2;8;3;kuvaro-launcher.exe ",
        L"1;2;8;3;kuvaro*.exe",
        L"1;2;8;3;kuvaro\nlauncher.exe",
    };
    for (const wchar_t* text : refused) {
        HandoverText read;
        read.lock = 99;
        EXPECT_FALSE(ParseHandover(text, read)) << static_cast<int>(text[0]);
        EXPECT_EQ(read.lock, 99u);
        EXPECT_TRUE(read.targetName.empty());
    }
    HandoverText longName;
    EXPECT_FALSE(ParseHandover(L"1;2;8;3;" + std::wstring(256, L'a'), longName));
    EXPECT_TRUE(ParseHandover(L"1;2;8;3;" + std::wstring(255, L'a'), longName));
}

}  // namespace
}  // namespace kuvaro
