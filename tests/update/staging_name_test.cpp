#include "update/staging_name.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kuvaro {
namespace {

TEST(StagingName, CarriesAllThirtyTwoBitsAsLowercaseDigits) {
    const struct {
        std::uint32_t unique;
        const char* expected;
    } cases[] = {
        {0, "kuvaro-staging-00000000.tmp"},
        {0xABCDEF01u, "kuvaro-staging-abcdef01.tmp"},
        {0xFFFFFFFFu, "kuvaro-staging-ffffffff.tmp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StagingFileName(c.unique), c.expected);
        EXPECT_TRUE(IsStagingFileName(c.expected)) << c.expected;
    }
}

// The sweep deletes what this accepts, so everything that merely resembles
// a staging name, or is what other programs leave in a folder, is refused.
TEST(StagingName, RefusesEverythingTheLauncherDidNotMake) {
    const char* const notOurs[] = {
        "",
        "kuvaro.exe",
        "gdiplus.dll",
        "mj1A2B.tmp",                           // the temporary folder's archive names, never swept
        "kuvaro-staging-.tmp",                  // no digits
        "kuvaro-staging-0000000.tmp",           // seven digits
        "kuvaro-staging-000000000.tmp",         // nine digits
        "kuvaro-staging-0000000g.tmp",          // not a hexadecimal digit
        "kuvaro-staging-ABCDEF01.tmp",          // upper-case digits
        "KUVARO-STAGING-abcdef01.TMP",          // the same name in another case
        "kuvaro-staging-abcdef01.tmp.txt",      // something after the suffix
        "kuvaro-staging-abcdef01.tm",           // suffix cut short
        "kuvaro-staging-abcdef01",              // no suffix
        "xkuvaro-staging-abcdef01.tmp",         // something before the prefix
        "KUVARO~1.TMP",                         // a short 8.3 alias the folder search may match
        "kuvaro-staging-abcd ef1.tmp",          // a blank among the digits
        "sub\\kuvaro-staging-abcdef01.tmp",     // a path, not a bare name
    };
    for (const char* name : notOurs) EXPECT_FALSE(IsStagingFileName(name)) << '"' << name << '"';
}

TEST(StagingName, EmbeddedZeroIsNotIgnored) {
    std::string name = StagingFileName(0x12345678u);
    name[20] = '\0';
    EXPECT_FALSE(IsStagingFileName(name));
}

// Names as the file system lists them: a character beyond ASCII that
// narrows to a digit must not make a player's file look like ours.
TEST(StagingName, WideNamesAreOursOnlyInAscii) {
    EXPECT_TRUE(IsStagingFileName(std::wstring(L"kuvaro-staging-0123abcd.tmp")));
    EXPECT_FALSE(IsStagingFileName(std::wstring(L"kuvaro-staging-0123abc\xFF10.tmp")));
    EXPECT_FALSE(IsStagingFileName(std::wstring(L"kuvaro-staging-0123abc\x0130.tmp")));
    EXPECT_FALSE(IsStagingFileName(std::wstring()));
}

}  // namespace
}  // namespace kuvaro
