#include "integrity/file_md5.h"

#include <gtest/gtest.h>

#include "integrity/gunzip.h"
#include "integrity/md5_digests.h"
#include "platform/unique_handle.h"
#include "support/gzip_bytes.h"
#include "support/temp_dir.h"

namespace kuvaro {
namespace {

const std::string kZeroDigest(32, '0');

// Every size that puts an MD5 block or a read block at an edge, read from disk.
TEST(FileMd5, MatchesIndependentDigestsAtEveryBoundary) {
    test::TempDir dir;
    for (const auto& expected : test::kPatternDigests) {
        const std::string path = dir.File("f" + std::to_string(expected.size));
        test::WriteBytes(path, test::PatternBytes(expected.size));
        const std::string got = ComputeFileMd5Hex(test::Wide(path).c_str());
        EXPECT_EQ(got, expected.hex) << "size " << expected.size;
    }
}

TEST(FileMd5, UnopenableFilesGiveThirtyTwoZeros) {
    test::TempDir dir;
    EXPECT_EQ(ComputeFileMd5Hex(dir.WideFile("missing.exe").c_str()), kZeroDigest);
    EXPECT_EQ(ComputeFileMd5Hex(dir.WideFile("no-folder\\missing.exe").c_str()), kZeroDigest);
    EXPECT_EQ(ComputeFileMd5Hex(L""), kZeroDigest);
    // A folder is not a file that can be read.
    EXPECT_EQ(ComputeFileMd5Hex(dir.path().wstring().c_str()), kZeroDigest);
}

TEST(FileMd5, FileHeldOpenForWritingGivesThirtyTwoZeros) {
    test::TempDir dir;
    const std::string path = dir.File("kuvaro.exe");
    test::WriteBytes(path, "content");
    {
        UniqueFile writer(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(writer);
        EXPECT_EQ(ComputeFileMd5Hex(test::Wide(path).c_str()), kZeroDigest);
    }
    // Once the writer is gone the file digests normally again, and a reader
    // that shares reading does not get in the way.
    UniqueFile reader(
        ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader);
    EXPECT_EQ(ComputeFileMd5Hex(test::Wide(path).c_str()), "9a0364b9e99bb480dd25e1f0284c8555");
}

TEST(FileMd5, ResultIsAlwaysThirtyTwoLowercaseHexDigits) {
    test::TempDir dir;
    const std::string path = dir.File("a");
    test::WriteBytes(path, test::PatternBytes(12345));
    const std::string got = ComputeFileMd5Hex(test::Wide(path).c_str());
    ASSERT_EQ(got.size(), 32u);
    EXPECT_EQ(got.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// A client still running holds its executable without write sharing: the
// unpacker must leave it exactly as it was.
TEST(UnpackLockedTarget, TargetOpenWithoutWriteSharingIsLeftUnchanged) {
    test::TempDir dir;
    const std::string archive = dir.File("kuvaro.exe.gz");
    const std::string target = dir.File("kuvaro.exe");
    test::WriteBytes(archive, test::GzipBytes(test::PatternBytes(5000)));
    test::WriteBytes(target, "old client");
    {
        UniqueFile holder(
            ::CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder);
        UnpackGzipFile(archive.c_str(), target.c_str());
    }
    EXPECT_EQ(test::ReadBytes(target), "old client");
    // The archive was closed again: it can be deleted at once.
    EXPECT_TRUE(::DeleteFileA(archive.c_str()));
}

}  // namespace
}  // namespace kuvaro
