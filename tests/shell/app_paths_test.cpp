#include "shell/app_paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kuvaro {
namespace {

bool NoLeadBytes(unsigned char) { return false; }
// Shift_JIS (code page 932) lead bytes.
bool ShiftJisLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

std::string Append(const std::string& path, const char* name, LeadBytePredicate lead = NoLeadBytes) {
    char buffer[kPathBufferBytes] = {};
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    EXPECT_TRUE(AppendPathPart(buffer, name, lead));
    return buffer;
}

TEST(AppPaths, PutsOneBackslashBetweenUnlessThePathEndsWithASeparator) {
    EXPECT_EQ(Append("C:\\Users\\a\\AppData\\Local", "Q-ORB"), "C:\\Users\\a\\AppData\\Local\\Q-ORB");
    EXPECT_EQ(Append("C:\\", "Q-ORB"), "C:\\Q-ORB");
    EXPECT_EQ(Append("C:/data/", "Q-ORB"), "C:/data/Q-ORB");
    EXPECT_EQ(Append("", "kuvaro.exe"), "kuvaro.exe");
}

TEST(AppPaths, SecondByteOfADoubleByteCharacterIsNotASeparator) {
    // "\x95\x5C" is one Shift_JIS character whose second byte has the value of '\'.
    const std::string folder = "C:\\\x95\x5C";
    EXPECT_EQ(Append(folder, "app", ShiftJisLeadByte), folder + "\\app");
    // Read byte by byte (a single-byte code page) the same bytes do end with one.
    EXPECT_EQ(Append(folder, "app"), folder + "app");
    // A real backslash after a double-byte character still counts.
    EXPECT_EQ(Append(folder + "\\", "app", ShiftJisLeadByte), folder + "\\app");
    EXPECT_FALSE(EndsWithSeparator("C:\\\x95\x5C", ShiftJisLeadByte));
    EXPECT_TRUE(EndsWithSeparator("\x95\x5C\\", ShiftJisLeadByte));
}

TEST(AppPaths, APathThatDoesNotFitIsRefusedAndLeftWhole) {
    // 250 bytes + "\" + 8 = 259 bytes, with the zero exactly 260: fits.
    const std::string fits(250, 'a');
    char buffer[kPathBufferBytes] = {};
    std::memcpy(buffer, fits.c_str(), fits.size() + 1);
    EXPECT_TRUE(AppendPathPart(buffer, "12345678", NoLeadBytes));
    EXPECT_EQ(std::strlen(buffer), 259u);

    // One byte more would need 261.
    std::memcpy(buffer, fits.c_str(), fits.size() + 1);
    EXPECT_FALSE(AppendPathPart(buffer, "123456789", NoLeadBytes));
    EXPECT_EQ(std::string(buffer), fits);

    char joined[kPathBufferBytes] = "stale";
    EXPECT_FALSE(JoinPath(joined, std::string(255, 'b').c_str(), "kuvaro.exe", NoLeadBytes));
    EXPECT_STREQ(joined, "");
    EXPECT_TRUE(JoinPath(joined, "C:\\app", kClientFileName, NoLeadBytes));
    EXPECT_STREQ(joined, "C:\\app\\kuvaro.exe");
}

}  // namespace
}  // namespace kuvaro
