/*
 * Checks the temporary file that exists as long as its owner object: created empty under a fresh
 * name, in the system's temporary folder or a given one, and deleted by the destructor. Inner
 * blocks end the owner's life early so that the tests can look at the disk afterwards. Removing
 * the file early or moving it away ends the owner's claim to it, and a failed creation leaves an
 * empty path and a reason.
 */
#include "update/temp_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace kuvaro {
namespace {

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring BaseName(const wchar_t* path) {
    const std::wstring full(path);
    return full.substr(full.find_last_of(L'\\') + 1);
}

TEST(TempFile, EmptyMjFileInTheTemporaryFolderDeletedWithItsOwner) {
    wchar_t tempFolder[MAX_PATH];
    // Zero means the call failed. The folder found here is the one the default constructor is
    // expected to use.
    ASSERT_GT(::GetTempPathW(MAX_PATH, tempFolder), 0u);
    std::wstring path;
    {
        TempFile file;
        ASSERT_TRUE(file.created()) << file.failure();
        path = file.path();
        EXPECT_EQ(path.rfind(tempFolder, 0), 0u) << test::Narrow(path);
        EXPECT_EQ(BaseName(file.path()).rfind(L"mj", 0), 0u) << test::Narrow(path);
        EXPECT_TRUE(Exists(file.path()));
        EXPECT_EQ(test::ReadBytes(test::Narrow(path)), "");
        test::WriteBytes(test::Narrow(path), "partial download");
    }
    EXPECT_FALSE(Exists(path));
}

TEST(TempFile, RemovedEarlyIsGoneAtOnceAndTheOwnerEndsQuietly) {
    std::wstring path;
    {
        TempFile file;
        ASSERT_TRUE(file.created());
        path = file.path();
        test::WriteBytes(test::Narrow(path), "archive");
        // Deletes at once and clears the path, which is how the destructor later knows that
        // nothing is left to delete.
        file.Remove();
        EXPECT_FALSE(Exists(path));
        EXPECT_EQ(std::wstring(file.path()), L"");
        // A file of the same name made meanwhile is not the owner's any more.
        test::WriteBytes(test::Narrow(path), "someone else's");
    }
    // Fails if the destructor still deleted by the old name.
    EXPECT_TRUE(Exists(path));
    ::DeleteFileW(path.c_str());
}

// Both owners must be alive together: after the first is gone its name could rightly be given out
// again.
TEST(TempFile, TwoAtOnceGetDifferentNames) {
    TempFile a, b;
    ASSERT_TRUE(a.created() && b.created());
    EXPECT_NE(std::wstring(a.path()), std::wstring(b.path()));
}

TEST(TempFile, InAGivenFolderAndMovedAwayIsNotAnError) {
    test::TempDir dir;
    const std::wstring moved = dir.WideFile("kuvaro.exe");
    {
        TempFile file(dir.path().wstring().c_str());
        ASSERT_TRUE(file.created());
        EXPECT_EQ(std::wstring(file.path()).rfind(dir.path().wstring(), 0), 0u);
        // Replaces nothing here, but takes the file from under its owner, whose destructor then
        // finds no file at its path.
        ASSERT_TRUE(::MoveFileExW(file.path(), moved.c_str(), MOVEFILE_REPLACE_EXISTING));
    }
    EXPECT_TRUE(Exists(moved));
}

TEST(TempFile, FolderThatCannotHoldFilesReportsTheFailure) {
    test::TempDir dir;
    TempFile file(dir.WideFile("no such folder").c_str());
    EXPECT_FALSE(file.created());
    // Compares the text, not the pointers; the reason names the system call that failed.
    EXPECT_STREQ(file.failure(), "GetTempFileName failed");
    EXPECT_EQ(std::wstring(file.path()), L"");
}

// A profile folder named outside the system code page (Hangul under a
// Japanese code page, René under any Asian one) holds the file all the same.
TEST(TempFile, InAFolderNamedOutsideTheSystemCodePage) {
    test::TempDir dir;
    const std::wstring folder = dir.WideFile("") + L"\uD504\uB85C\uD544 Ren\u00E9";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    {
        TempFile file(folder.c_str());
        ASSERT_TRUE(file.created()) << file.failure();
        EXPECT_EQ(std::wstring(file.path()).rfind(folder, 0), 0u);
        EXPECT_TRUE(Exists(file.path()));
    }
    // Works only on an empty folder, so it confirms that the destructor deleted the file under
    // this path too.
    EXPECT_TRUE(::RemoveDirectoryW(folder.c_str()));
}

}  // namespace
}  // namespace kuvaro
