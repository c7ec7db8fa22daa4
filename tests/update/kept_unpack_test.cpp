// The unpack a keyed launcher keeps beside the targets: a later one goes on
// from its saved point with digests of the whole file, and any point that
// does not hold starts over with nothing of the old one left.
#include "update/resumed_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "integrity/md5.h"
#include "integrity/sha256.h"
#include "support/gzip_bytes.h"
#include "support/temp_dir.h"
#include "update/resume_point.h"
#include "update/staging_name.h"

namespace kuvaro {
namespace {

constexpr char kName[] = "kuvaro.exe";
constexpr char kStatement[] = "00112233445566778899aabbccddeeff";

// Random words: deflate ends a block every few KiB of them.
std::string Words(std::size_t length) {
    std::string text;
    std::uint32_t state = 36;
    while (text.size() < length) {
        state = state * 1103515245u + 12345u;
        text += static_cast<char>('a' + (state >> 16) % 12);
        if ((state >> 28) == 0) text += ' ';
    }
    text.resize(length);
    return text;
}

const std::string& Content() {
    static const std::string content = Words(9 * 1024 * 1024);
    return content;
}

const std::string& Archive() {
    static const std::string archive = test::GzipBytes(Content());
    return archive;
}

std::string Digest() { return Md5HexOf(Content().data(), Content().size()); }

std::set<std::string> NamesIn(const test::TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    return names;
}

std::string BaseNameOf(const wchar_t* path) { return std::filesystem::path(path).filename().string(); }

std::string PointFile(const test::TempDir& dir) { return dir.File(StagingFileName(ResumePointNumber(kName))); }

// Feeds the archive from where `kept` goes on up to byte `until`, as a
// download that is then cut.
void Feed(KeptUnpack& kept, std::size_t until) {
    kept.state().validator = "\"v1\"";
    const auto from = static_cast<std::size_t>(kept.resumedAt());
    for (std::size_t at = from; at < until; at += 16384)
        ASSERT_TRUE(kept.target().Put(Archive().data() + at, std::min<std::size_t>(16384, until - at)));
}

// A first unpack cut at 80 % of the archive, kept for a later one.
void CutAndKeep(const test::TempDir& dir) {
    KeptUnpack kept(dir.path().wstring().c_str(), kName, Digest(), kStatement, Content().size());
    ASSERT_TRUE(kept.ready());
    EXPECT_EQ(kept.resumedAt(), 0u);
    Feed(kept, Archive().size() * 8 / 10);
    kept.Keep();
}

TEST(KeptUnpack, GoesOnFromItsPointToTheWholeFile) {
    test::TempDir dir;
    CutAndKeep(dir);
    ASSERT_EQ(NamesIn(dir).size(), 2u);  // the point and the output
    KeptUnpack kept(dir.path().wstring().c_str(), kName, Digest(), kStatement, Content().size());
    ASSERT_TRUE(kept.ready());
    ASSERT_GT(kept.resumedAt(), 0u);
    EXPECT_LT(kept.resumedAt(), Archive().size() * 8 / 10);
    EXPECT_EQ(kept.state().taken, kept.resumedAt());
    EXPECT_EQ(kept.state().validator, "\"v1\"");
    Feed(kept, Archive().size());
    ContentDigests digests;
    ASSERT_EQ(kept.target().unpack().Finish(digests), StreamedUnpack::Result::kUnpacked);
    EXPECT_EQ(digests.size, Content().size());
    EXPECT_EQ(digests.md5Text, Digest());
    Sha256 sha{};
    ASSERT_TRUE(Sha256Of(Content(), sha));
    EXPECT_EQ(digests.sha256, sha);
    EXPECT_EQ(test::ReadBytes(test::Narrow(kept.output().path())), Content());
    kept.Remove();
}

TEST(KeptUnpack, APointThatDoesNotHoldStartsOverWithNothingOfTheOldLeft) {
    struct Case {
        const char* what;
        std::string digest;
        std::string statement;
        void (*change)(const test::TempDir& dir);
        bool outputLeft;  // a point that does not decode names no output: the sweep takes it
    } cases[] = {
        {"another release", "ffffffffffffffffffffffffffffffff", kStatement, nullptr, false},
        {"another statement", Digest(), "ffeeddccbbaa99887766554433221100", nullptr, false},
        {"a damaged point", Digest(), kStatement,
         [](const test::TempDir& dir) {
             std::string bytes = test::ReadBytes(PointFile(dir));
             bytes[bytes.size() / 2] ^= 0x01;
             test::WriteBytes(PointFile(dir), bytes);
         },
         true},
        {"an output shorter than the point counts", Digest(), kStatement,
         [](const test::TempDir& dir) {
             for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
                 if (entry.path().string() != PointFile(dir)) std::filesystem::resize_file(entry.path(), 1000);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        CutAndKeep(dir);
        std::set<std::string> left;
        for (const std::string& name : NamesIn(dir))
            if (c.outputLeft && dir.File(name) != PointFile(dir)) left.insert(name);
        if (c.change) c.change(dir);
        KeptUnpack kept(dir.path().wstring().c_str(), kName, c.digest, c.statement, Content().size());
        ASSERT_TRUE(kept.ready());
        EXPECT_EQ(kept.resumedAt(), 0u);
        EXPECT_EQ(kept.state().taken, 0u);
        // Only the new, empty output: the old point and output are gone.
        left.insert(BaseNameOf(kept.output().path()));
        EXPECT_EQ(NamesIn(dir), left);
        EXPECT_EQ(std::filesystem::file_size(kept.output().path()), 0u);
    }
}

}  // namespace
}  // namespace kuvaro
