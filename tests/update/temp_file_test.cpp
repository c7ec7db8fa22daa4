#include "update/temp_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace kuvaro {
namespace {

bool Exists(const char* path) { return ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

std::string BaseName(const char* path) {
    const std::string full(path);
    return full.substr(full.find_last_of('\\') + 1);
}

TEST(TempFile, EmptyMjFileInTheTemporaryFolderDeletedWithItsOwner) {
    char tempFolder[MAX_PATH];
    ASSERT_GT(::GetTempPathA(MAX_PATH, tempFolder), 0u);
    std::string path;
    {
        TempFile file;
        ASSERT_TRUE(file.created()) << file.failure();
        path = file.path;
        EXPECT_EQ(path.rfind(tempFolder, 0), 0u) << path;
        EXPECT_EQ(BaseName(file.path).rfind("mj", 0), 0u) << path;
        EXPECT_TRUE(Exists(file.path));
        EXPECT_EQ(test::ReadBytes(path), "");
        test::WriteBytes(path, "partial download");
    }
    EXPECT_FALSE(Exists(path.c_str()));
}

TEST(TempFile, RemovedEarlyIsGoneAtOnceAndTheOwnerEndsQuietly) {
    std::string path;
    {
        TempFile file;
        ASSERT_TRUE(file.created());
        path = file.path;
        test::WriteBytes(path, "archive");
        file.Remove();
        EXPECT_FALSE(Exists(path.c_str()));
        EXPECT_STREQ(file.path, "");
        // A file of the same name made meanwhile is not the owner's any more.
        test::WriteBytes(path, "someone else's");
    }
    EXPECT_TRUE(Exists(path.c_str()));
    ::DeleteFileA(path.c_str());
}

TEST(TempFile, TwoAtOnceGetDifferentNames) {
    TempFile a, b;
    ASSERT_TRUE(a.created() && b.created());
    EXPECT_STRNE(a.path, b.path);
}

TEST(TempFile, InAGivenFolderAndMovedAwayIsNotAnError) {
    test::TempDir dir;
    const std::string moved = dir.File("kuvaro.exe");
    {
        TempFile file(dir.path().string().c_str());
        ASSERT_TRUE(file.created());
        EXPECT_EQ(std::string(file.path).rfind(dir.path().string(), 0), 0u);
        ASSERT_TRUE(::MoveFileExA(file.path, moved.c_str(), MOVEFILE_REPLACE_EXISTING));
    }
    EXPECT_TRUE(Exists(moved.c_str()));
}

TEST(TempFile, FolderThatCannotHoldFilesReportsTheFailure) {
    test::TempDir dir;
    TempFile file(dir.File("no such folder").c_str());
    EXPECT_FALSE(file.created());
    EXPECT_STREQ(file.failure(), "GetTempFileName failed");
    EXPECT_STREQ(file.path, "");
}

}  // namespace
}  // namespace kuvaro
