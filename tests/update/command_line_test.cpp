#include "update/command_line.h"

#include <gtest/gtest.h>

namespace kuvaro {
namespace {

TEST(ClientCommandLine, PathBlankAddressUnchanged) {
    const struct {
        const wchar_t* path;
        const wchar_t* base;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\app\\kuvaro.exe", L"http://h/files/", L"C:\\app\\kuvaro.exe http://h/files/"},
        // Blanks stay unquoted on both sides; the program itself is named separately.
        {L"C:\\Users\\Taro Yamada\\AppData\\Local\\Q-ORB\\kuvaro\\app\\kuvaro.exe", L"http://h/a b/",
         L"C:\\Users\\Taro Yamada\\AppData\\Local\\Q-ORB\\kuvaro\\app\\kuvaro.exe http://h/a b/"},
        // No base address: the line ends with the blank after the path.
        {L"C:\\kuvaro.exe", L"", L"C:\\kuvaro.exe "},
        // A line end the server left after the address is passed on as it is.
        {L"C:\\kuvaro.exe", L"http://h/\r\n", L"C:\\kuvaro.exe http://h/\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildClientCommandLine(c.path, c.base), c.expected);
}

TEST(ClientCommandLine, APathOutsideTheSystemCodePageReachesTheClientWhole) {
    const std::wstring path = L"C:\\users\\\uD504\uB85C\uD544\\AppData\\Local\\Q-ORB\\kuvaro\\app\\kuvaro.exe";
    EXPECT_EQ(BuildClientCommandLine(path, L"http://h/files/"), path + L" http://h/files/");
}

}  // namespace
}  // namespace kuvaro
