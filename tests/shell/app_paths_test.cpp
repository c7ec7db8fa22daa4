#include "shell/app_paths.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace kuvaro {
namespace {

std::wstring Append(const std::wstring& path, const wchar_t* name) {
    wchar_t buffer[kPathBufferChars] = {};
    std::wmemcpy(buffer, path.c_str(), path.size() + 1);
    EXPECT_TRUE(AppendPathPart(buffer, name));
    return buffer;
}

TEST(AppPaths, PutsOneBackslashBetweenUnlessThePathEndsWithASeparator) {
    EXPECT_EQ(Append(L"C:\\Users\\a\\AppData\\Local", L"Q-ORB"), L"C:\\Users\\a\\AppData\\Local\\Q-ORB");
    EXPECT_EQ(Append(L"C:\\", L"Q-ORB"), L"C:\\Q-ORB");
    EXPECT_EQ(Append(L"C:/data/", L"Q-ORB"), L"C:/data/Q-ORB");
    EXPECT_EQ(Append(L"", L"kuvaro.exe"), L"kuvaro.exe");
}

TEST(AppPaths, FolderNamesOutsideAnyOneCodePageAreJoinedWhole) {
    // "表" is 0x95 0x5C in Shift_JIS, its second byte the value of '\': in
    // wide characters it is one character and no separator.
    const std::wstring folder = L"C:\\\u8868";
    EXPECT_EQ(Append(folder, L"app"), folder + L"\\app");
    EXPECT_EQ(Append(folder + L"\\", L"app"), folder + L"\\app");
    EXPECT_FALSE(EndsWithSeparator(folder.c_str()));
    // Hangul and a Latin letter with an accent in one path: no single code
    // page holds both.
    EXPECT_EQ(Append(L"C:\\users\\\uD504\\uB85C\\uD544\\Ren\u00E9", L"Q-ORB"),
              L"C:\\users\\\uD504\\uB85C\\uD544\\Ren\u00E9\\Q-ORB");
}

TEST(AppPaths, APathThatDoesNotFitIsRefusedAndLeftWhole) {
    // 250 characters + "\" + 8 = 259, with the zero exactly 260: fits.
    const std::wstring fits(250, L'a');
    wchar_t buffer[kPathBufferChars] = {};
    std::wmemcpy(buffer, fits.c_str(), fits.size() + 1);
    EXPECT_TRUE(AppendPathPart(buffer, L"12345678"));
    EXPECT_EQ(std::wcslen(buffer), 259u);

    // One character more would need 261.
    std::wmemcpy(buffer, fits.c_str(), fits.size() + 1);
    EXPECT_FALSE(AppendPathPart(buffer, L"123456789"));
    EXPECT_EQ(std::wstring(buffer), fits);

    wchar_t joined[kPathBufferChars] = L"stale";
    EXPECT_FALSE(JoinPath(joined, std::wstring(255, L'b').c_str(), L"kuvaro.exe"));
    EXPECT_EQ(std::wstring(joined), L"");
    EXPECT_TRUE(JoinPath(joined, L"C:\\app", WideName(kClientFileName).c_str()));
    EXPECT_EQ(std::wstring(joined), L"C:\\app\\kuvaro.exe");
}

}  // namespace
}  // namespace kuvaro
