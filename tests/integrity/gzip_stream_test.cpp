#include "integrity/gzip_stream.h"

#include <gtest/gtest.h>

#include <vector>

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

// Text of random words: deflate ends its blocks every few KiB of it, where
// a periodic pattern makes blocks of megabytes.
std::string Words(std::size_t length, std::uint32_t seed) {
    std::string text;
    std::uint32_t state = seed;
    while (text.size() < length) {
        state = state * 1103515245u + 12345u;
        const int letters = 2 + (state >> 16) % 7;
        for (int i = 0; i < letters; ++i) {
            state = state * 1103515245u + 12345u;
            text += static_cast<char>('a' + (state >> 16) % 12);
        }
        text += ' ';
    }
    text.resize(length);
    return text;
}

// Every point an unpack saves, taken up by a new stream fed only the bytes
// after it, gives the rest of the output and the same end: for a member
// whose trailer is then checked here, for the members after it, and for
// receives of any size.
TEST(GzipStream, GoesOnFromEachSavedPoint) {
    const std::string content = Words(1600000, 1);
    const std::string archive = GzipBytes(content) + GzipBytes(content.substr(0, 300000)) + "after";
    const std::string expected = LauncherUnpacks(archive);
    std::vector<GzipPoint> points;
    {
        std::string output;
        GzipStream stream([&](const unsigned char* data, std::size_t length) {
            output.append(reinterpret_cast<const char*>(data), length);
        });
        stream.SavePoints(100000, [&](const GzipPoint& point) {
            // Saved right after the output it counts.
            EXPECT_EQ(point.unpacked, output.size());
            points.push_back(point);
        });
        for (std::size_t at = 0; at < archive.size(); at += 4096)
            ASSERT_TRUE(stream.Feed(reinterpret_cast<const unsigned char*>(archive.data()) + at,
                                    std::min<std::size_t>(4096, archive.size() - at)));
        ASSERT_TRUE(stream.Finish());
        ASSERT_EQ(output, expected);
    }
    ASSERT_GT(points.size(), 5u);
    bool sawBits = false, sawSecondMember = false;
    for (const GzipPoint& point : points) {
        sawBits = sawBits || point.bits != 0;
        sawSecondMember = sawSecondMember || point.memberOut < point.unpacked;
        for (std::size_t piece : {std::size_t{1}, std::size_t{65536}}) {
            if (piece == 1 && point.offset + 200000 < archive.size()) continue;  // byte by byte near the end only
            std::string output = expected.substr(0, static_cast<std::size_t>(point.unpacked));
            std::size_t saved = 0;
            GzipStream stream(
                [&](const unsigned char* data, std::size_t length) {
                    output.append(reinterpret_cast<const char*>(data), length);
                },
                point);
            stream.SavePoints(100000, [&](const GzipPoint&) { ++saved; });
            bool fed = true;
            for (std::size_t at = static_cast<std::size_t>(point.offset); at < archive.size() && fed; at += piece)
                fed = stream.Feed(reinterpret_cast<const unsigned char*>(archive.data()) + at,
                                  std::min(piece, archive.size() - at));
            ASSERT_TRUE(fed) << stream.error();
            ASSERT_TRUE(stream.Finish());
            EXPECT_EQ(output, expected) << "from " << point.offset;
            EXPECT_EQ(stream.packedBytes(), archive.size());
        }
    }
    EXPECT_TRUE(sawBits);
    EXPECT_TRUE(sawSecondMember);
}

// A point that does not fit the bytes fed after it never passes for the
// file: a wrong CRC or size fails at the member's trailer, a wrong window
// or offset fails there or in the deflate data.
TEST(GzipStream, APointThatDoesNotFitTheArchiveFails) {
    const std::string content = Words(700000, 2);
    const std::string archive = GzipBytes(content);
    GzipPoint saved;
    {
        GzipStream stream([](const unsigned char*, std::size_t) {});
        stream.SavePoints(200000, [&](const GzipPoint& point) {
            if (saved.offset == 0) saved = point;
        });
        ASSERT_TRUE(stream.Feed(reinterpret_cast<const unsigned char*>(archive.data()), archive.size()));
    }
    ASSERT_NE(saved.offset, 0u);
    struct Case {
        const char* name;
        void (*change)(GzipPoint&);
        bool fails;  // a window byte no match reaches changes nothing
    } cases[] = {
        {"crc", [](GzipPoint& p) { p.crc ^= 1; }, true},
        {"member size", [](GzipPoint& p) { p.memberOut += 1; }, true},
        {"window", [](GzipPoint& p) { p.window[p.window.size() - 100] ^= 0x55; }, false},
        {"offset", [](GzipPoint& p) { p.offset += 1; }, true},
        {"bits", [](GzipPoint& p) { p.bits = (p.bits + 3) % 8; p.value = 0; }, true},
    };
    for (const Case& c : cases) {
        GzipPoint point = saved;
        c.change(point);
        std::string output = content.substr(0, static_cast<std::size_t>(point.unpacked));
        GzipStream stream(
            [&](const unsigned char* data, std::size_t length) {
                output.append(reinterpret_cast<const char*>(data), length);
            },
            point);
        const std::size_t from = static_cast<std::size_t>(point.offset);
        const bool fed = stream.Feed(reinterpret_cast<const unsigned char*>(archive.data()) + from,
                                     archive.size() - from);
        const bool accepted = fed && stream.Finish();
        if (accepted) EXPECT_EQ(output, content) << c.name;
        if (c.fails) EXPECT_FALSE(accepted) << c.name;
    }
}

}  // namespace
}  // namespace kuvaro
