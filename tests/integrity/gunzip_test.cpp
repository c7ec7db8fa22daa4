/*
 * Runs UnpackGzipFile on real files in a temporary folder and judges it by the bytes it leaves in
 * the target. The fixture supplies the two paths and 300000 bytes of content. Each test writes an
 * archive, often an old target too, unpacks through UnpackBounded and reads the target back.
 * Sound, plain, empty and missing archives have one exact result, while damaged ones are held to a
 * prefix of the content.
 */
#include "integrity/gunzip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>

#include "support/gzip_bytes.h"
#include "support/temp_dir.h"

namespace kuvaro {
namespace {

using test::GzipBytes;
using test::PatternBytes;
using test::ReadBytes;
using test::WriteBytes;

// A damaged archive must never make the unpacker spin: run it on a thread and
// give up the whole test binary (rather than hang CI) if it does not return.
void UnpackBounded(const std::string& archive, const std::string& target) {
    // The lambda may capture by reference because this function does not return while the thread
    // is still running.
    auto done = std::async(std::launch::async, [&] { UnpackGzipFile(archive.c_str(), target.c_str()); });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "UnpackGzipFile did not return for %s\n", archive.c_str());
        std::fflush(stderr);
        // Returning or failing the test would not help here: the destructor of a future from
        // std::async waits for its thread, so a stuck call would block again. _Exit runs no
        // destructors and need not flush streams, hence the fflush before it.
        std::_Exit(3);
    }
}

bool IsPrefixOf(const std::string& part, const std::string& whole) {
    // An empty part counts as a prefix, so a damaged archive that yields nothing passes.
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

class Unpack : public ::testing::Test {
protected:
    // Must stay declared before the two paths: members are initialised in declaration order, and
    // both call dir.File.
    test::TempDir dir;
    const std::string archive = dir.File("archive.gz");
    const std::string target = dir.File("kuvaro.exe");
    const std::string content = PatternBytes(300000);  // many 4 KiB transfers
};

TEST_F(Unpack, SingleMemberReplacesALongerOldTarget) {
    WriteBytes(archive, GzipBytes(content));
    // The old file is 5000 bytes longer than the new content, so a target that was overwritten but
    // not truncated would show a tail of 'x'.
    WriteBytes(target, std::string(content.size() + 5000, 'x'));
    UnpackBounded(archive, target);
    EXPECT_EQ(ReadBytes(target), content);
}

TEST_F(Unpack, CreatesAMissingTarget) {
    WriteBytes(archive, GzipBytes("hello"));
    UnpackBounded(archive, target);
    EXPECT_EQ(ReadBytes(target), "hello");
}

TEST_F(Unpack, TwoMembersGiveTheirConcatenation) {
    const std::string second = PatternBytes(777) + "tail";
    WriteBytes(archive, GzipBytes(content) + GzipBytes(second));
    UnpackBounded(archive, target);
    EXPECT_EQ(ReadBytes(target), content + second);
}

TEST_F(Unpack, PlainFileIsCopiedUnchanged) {
    const std::string plain = "MZ" + PatternBytes(10000);
    WriteBytes(archive, plain);
    UnpackBounded(archive, target);
    EXPECT_EQ(ReadBytes(target), plain);
}

TEST_F(Unpack, EmptyArchiveLeavesAnEmptyTarget) {
    WriteBytes(archive, "");
    // The old content has to vanish although no byte is unpacked; with a missing archive, in the
    // next test, it has to stay.
    WriteBytes(target, "old content");
    UnpackBounded(archive, target);
    EXPECT_EQ(ReadBytes(target), "");
}

TEST_F(Unpack, MissingArchiveLeavesTheTargetAlone) {
    WriteBytes(target, "old content");
    UnpackBounded(dir.File("no-such.gz"), target);
    EXPECT_EQ(ReadBytes(target), "old content");
}

// Damage of every kind ends the call with at most a correct prefix written,
// never the whole content and never bytes that were not in it.
TEST_F(Unpack, DamagedArchivesReturnWithAPrefixAtMost) {
    const std::string good = GzipBytes(content);
    std::string corruptData = good;
    for (std::size_t i = 200; i < 260; ++i) corruptData[i] = static_cast<char>(corruptData[i] ^ 0x5A);
    std::string wrongCrc = good;
    // A gzip member ends with 8 bytes: CRC-32 at size - 8 to size - 5, then ISIZE at size - 4 to
    // size - 1.
    wrongCrc[good.size() - 8] = static_cast<char>(wrongCrc[good.size() - 8] ^ 0x01);  // CRC-32 trailer
    std::string wrongLength = good;
    wrongLength[good.size() - 1] = static_cast<char>(wrongLength[good.size() - 1] ^ 0x01);  // ISIZE trailer
    std::string otherMethod = good;
    otherMethod[2] = 7;  // compression method other than deflate
    std::string reservedFlags = good;
    reservedFlags[3] = static_cast<char>(0xE0);
    const struct {
        const char* name;
        std::string bytes;
        bool wholeContentAllowed;  // trailer faults are only seen after the data
    } cases[] = {
        {"corrupt data", corruptData, false},
        {"wrong CRC-32", wrongCrc, true},
        {"wrong length", wrongLength, true},
        {"cut in the middle", good.substr(0, good.size() / 2), false},
        {"cut in the header", good.substr(0, 5), false},
        {"cut before the trailer", good.substr(0, good.size() - 4), true},
        {"method other than deflate", otherMethod, false},
        {"reserved flag bits", reservedFlags, false},
        {"second member corrupt", good + corruptData, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(archive, c.bytes);
        WriteBytes(target, "old");
        UnpackBounded(archive, target);
        const std::string got = ReadBytes(target);
        // In the second-member case the whole first member may be followed by part of the second,
        // so the prefix is taken from the content written twice.
        EXPECT_TRUE(IsPrefixOf(got, c.wholeContentAllowed ? content + content : content)) << got.size();
        if (!c.wholeContentAllowed) {
            EXPECT_LT(got.size(), content.size());
        }
    }
}

TEST_F(Unpack, CutArchiveKeepsWhatWasDecompressedBeforeTheCut) {
    const std::string good = GzipBytes(content);
    WriteBytes(archive, good.substr(0, good.size() * 3 / 4));
    UnpackBounded(archive, target);
    const std::string got = ReadBytes(target);
    EXPECT_TRUE(IsPrefixOf(got, content));
    // A quarter is 75000 bytes, a loose bound, because three quarters of the compressed bytes need
    // not give three quarters of the content.
    EXPECT_GT(got.size(), content.size() / 4);  // the bytes before the cut are kept
}

}  // namespace
}  // namespace kuvaro
