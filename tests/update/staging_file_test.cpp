#include "update/staging_file.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/unique_handle.h"
#include "support/temp_dir.h"
#include "update/staging_name.h"

namespace kuvaro {
namespace {

bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::set<std::string> NamesIn(const test::TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    return names;
}

std::string BaseName(const char* path) {
    const std::string full(path);
    return full.substr(full.find_last_of('\\') + 1);
}

TEST(SweepStagingFiles, DeletesOnlyUnusedFilesWithTheLaunchersNames) {
    test::TempDir dir;
    const std::string leftoverEmpty = StagingFileName(0x00000001u);
    const std::string leftoverFull = StagingFileName(0xdeadbeefu);
    const std::string heldOpen = StagingFileName(0x0000abcdu);
    const std::string readOnly = StagingFileName(0x00000002u);
    const std::string folderWithOurName = StagingFileName(0x00000003u);
    const std::set<std::string> othersFiles = {
        "kuvaro.exe", "gdiplus.dll", "mj1A2B.tmp", "KUVARO-STAGING-00000004.TMP",
        "kuvaro-staging-00000005.tmp.bak", "kuvaro-staging-0000006.tmp", "notes.txt",
    };
    test::WriteBytes(dir.File(leftoverEmpty), "");
    test::WriteBytes(dir.File(leftoverFull), std::string(100000, 'x'));
    test::WriteBytes(dir.File(heldOpen), "being written by someone");
    test::WriteBytes(dir.File(readOnly), "read-only");
    ASSERT_TRUE(::SetFileAttributesA(dir.File(readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::CreateDirectoryA(dir.File(folderWithOurName).c_str(), nullptr));
    for (const auto& name : othersFiles) test::WriteBytes(dir.File(name), name);

    {
        // Held open with every share mode granted: deleting it would still
        // pull a file from under its user.
        UniqueFile holder(::CreateFileA(dir.File(heldOpen).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder);
        SweepStagingFiles(dir.path().string().c_str());
    }

    std::set<std::string> expected = othersFiles;
    expected.insert({heldOpen, readOnly, folderWithOurName});
    EXPECT_EQ(NamesIn(dir), expected);
    ::SetFileAttributesA(dir.File(readOnly).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(SweepStagingFiles, MissingOrEmptyFolderIsNothingToDo) {
    test::TempDir dir;
    SweepStagingFiles(dir.path().string().c_str());
    SweepStagingFiles(dir.File("no such folder").c_str());
    EXPECT_TRUE(NamesIn(dir).empty());
}

TEST(StagingFile, EmptyFileWithAStagingNameDeletedWithItsOwner) {
    test::TempDir dir;
    std::string path;
    {
        StagingFile file(dir.path().string().c_str());
        ASSERT_TRUE(file.created());
        path = file.path;
        EXPECT_EQ(path.rfind(dir.path().string() + "\\", 0), 0u) << path;
        EXPECT_TRUE(IsStagingFileName(BaseName(file.path))) << path;
        EXPECT_EQ(test::ReadBytes(path), "");
        test::WriteBytes(path, "half unpacked");
    }
    EXPECT_FALSE(Exists(path));
}

TEST(StagingFile, TwoAtOnceGetDifferentNamesAndMovedAwayIsNotAnError) {
    test::TempDir dir;
    const std::string target = dir.File("kuvaro.exe");
    {
        StagingFile a(dir.path().string().c_str()), b(dir.path().string().c_str());
        ASSERT_TRUE(a.created() && b.created());
        EXPECT_STRNE(a.path, b.path);
        ASSERT_TRUE(::MoveFileExA(a.path, target.c_str(), MOVEFILE_REPLACE_EXISTING));
    }
    EXPECT_EQ(NamesIn(dir), std::set<std::string>{"kuvaro.exe"});
}

TEST(StagingFile, FlushKeepsTheContent) {
    test::TempDir dir;
    StagingFile file(dir.path().string().c_str());
    ASSERT_TRUE(file.created());
    test::WriteBytes(file.path, test::PatternBytes(70000));
    EXPECT_TRUE(file.Flush());
    EXPECT_EQ(test::ReadBytes(file.path), test::PatternBytes(70000));
}

TEST(StagingFile, FolderThatCannotHoldFilesLeavesThePathEmpty) {
    test::TempDir dir;
    const struct {
        const char* what;
        std::string folder;
    } cases[] = {
        {"missing folder", dir.File("no such folder")},
        {"path too long", dir.path().string() + "\\" + std::string(MAX_PATH, 'a')},
    };
    for (const auto& c : cases) {
        StagingFile file(c.folder.c_str());
        EXPECT_FALSE(file.created()) << c.what;
        EXPECT_STREQ(file.path, "") << c.what;
        EXPECT_FALSE(file.Flush()) << c.what;
    }
}

}  // namespace
}  // namespace kuvaro
