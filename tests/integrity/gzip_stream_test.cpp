/*
 * Feeds gzip archives to GzipStream from memory and checks both the bytes it passes to its
 * callback and whether it accepts the end. Stream cuts an archive into pieces and records the
 * outcome; LauncherUnpacks sends the same bytes through files and UnpackGzipFile to get the
 * expected output. The tests cover sound and odd archives in several piece sizes, damaged ones,
 * and thousands of members in one call.
 */
#include "integrity/gzip_stream.h"

#include <gtest/gtest.h>

#include "integrity/gunzip.h"
#include "support/gzip_bytes.h"
#include "support/temp_dir.h"

namespace kuvaro {
namespace {

using test::GzipBytes;
using test::PatternBytes;

struct Streamed {
    std::string output;
    // Starts true so that an empty archive, for which the feeding loop never runs, still reaches
    // Finish.
    bool fed = true;
    bool finished = false;
};

// Feeds `archive` in pieces of `piece` bytes, as receives would bring it.
Streamed Stream(const std::string& archive, std::size_t piece) {
    Streamed result;
    GzipStream stream([&](const unsigned char* data, std::size_t length) {
        EXPECT_LE(length, GzipStream::kBlockBytes);
        result.output.append(reinterpret_cast<const char*>(data), length);
    });
    // The last piece may be shorter: 24 bytes in pieces of 7 go in as 7, 7, 7 and 3. Feeding stops
    // at the first refusal, and Finish is then not called.
    for (std::size_t at = 0; at < archive.size() && result.fed; at += piece)
        result.fed = stream.Feed(reinterpret_cast<const unsigned char*>(archive.data()) + at,
                                 std::min(piece, archive.size() - at));
    result.finished = result.fed && stream.Finish();
    return result;
}

// What the launcher's own unpacking (zlib's gzread) makes of the same bytes.
std::string LauncherUnpacks(const std::string& archive) {
    test::TempDir dir;
    test::WriteBytes(dir.File("a.gz"), archive);
    UnpackGzipFile(dir.File("a.gz").c_str(), dir.File("out").c_str());
    return test::ReadBytes(dir.File("out"));
}

TEST(GzipStream, UnpacksWhatTheLauncherUnpacksWhateverTheReceiveSizes) {
    const std::string content = PatternBytes(200000);
    const std::string member = GzipBytes(content);
    struct Case {
        const char* name;
        std::string archive;
    } cases[] = {
        {"one member", member},
        {"two members", member + GzipBytes("tail")},
        {"bytes after the last member are ignored", member + "garbage after the member"},
        {"one byte after the member", member + "x"},
        {"no magic: passed through", "MZ not compressed at all"},
        {"a lone first magic byte", "\x1f"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        const std::string expected = LauncherUnpacks(c.archive);
        // Pieces of one byte split the magic, header and trailer between calls; 65536 hands the
        // short archives over whole.
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
            const Streamed streamed = Stream(c.archive, piece);
            EXPECT_TRUE(streamed.finished) << c.name << ", pieces of " << piece;
            EXPECT_EQ(streamed.output, expected) << c.name << ", pieces of " << piece;
        }
    }
}

TEST(GzipStream, DamageAndCutsAreReported) {
    const std::string member = GzipBytes(PatternBytes(100000));
    std::string badCrc = member;
    badCrc[badCrc.size() - 6] ^= 0x01;  // inside the CRC-32 of the trailer
    std::string badData = member;
    for (std::size_t i = 100; i < 140; ++i) badData[i] ^= 0x5A;
    // The cut of one byte leaves only the length field incomplete. In the last case the magic is
    // right, but the method byte is a blank (0x20) instead of 8.
    const std::string cases[] = {badCrc, badData, member.substr(0, member.size() / 2),
                                 member.substr(0, member.size() - 1), "\x1f\x8b not deflate data"};
    for (const std::string& archive : cases) {
        // Either Feed or Finish may report the damage, as finished is false in both cases.
        const Streamed streamed = Stream(archive, 4096);
        EXPECT_FALSE(streamed.finished) << archive.size();
    }
}

TEST(GzipStream, ThousandsOfTinyMembersInOneReceive) {
    std::string archive, expected;
    for (int i = 0; i < 3000; ++i) {
        archive += GzipBytes(std::string(1, static_cast<char>('a' + i % 26)));
        expected.push_back(static_cast<char>('a' + i % 26));
    }
    // The piece is the whole archive, so a single Feed has to step through all 3000 members;
    // stopping after the first would leave only "a".
    const Streamed streamed = Stream(archive, archive.size());
    EXPECT_TRUE(streamed.finished);
    EXPECT_EQ(streamed.output, expected);
}

}  // namespace
}  // namespace kuvaro
