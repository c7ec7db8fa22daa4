#include "update/command_line.h"

#include <gtest/gtest.h>

namespace kuvaro {
namespace {

TEST(ClientCommandLine, PathBlankAddressUnchanged) {
    const struct {
        const char* path;
        const char* base;
        const char* expected;
    } cases[] = {
        {"C:\\app\\kuvaro.exe", "http://h/files/", "C:\\app\\kuvaro.exe http://h/files/"},
        // Blanks stay unquoted on both sides; the program itself is named separately.
        {"C:\\Users\\Taro Yamada\\AppData\\Local\\Q-ORB\\kuvaro\\app\\kuvaro.exe", "http://h/a b/",
         "C:\\Users\\Taro Yamada\\AppData\\Local\\Q-ORB\\kuvaro\\app\\kuvaro.exe http://h/a b/"},
        // No base address: the line ends with the blank after the path.
        {"C:\\kuvaro.exe", "", "C:\\kuvaro.exe "},
        // A line end the server left after the address is passed on as it is.
        {"C:\\kuvaro.exe", "http://h/\r\n", "C:\\kuvaro.exe http://h/\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildClientCommandLine(c.path, c.base), c.expected);
}

}  // namespace
}  // namespace kuvaro
