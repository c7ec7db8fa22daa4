#include "update/streamed_unpack.h"

#include <gtest/gtest.h>

#include <string>

#include "integrity/gunzip.h"
#include "integrity/md5.h"
#include "integrity/sha256.h"
#include "support/gzip_bytes.h"
#include "support/temp_dir.h"

namespace kuvaro {
namespace {

using test::GzipBytes;
using test::PatternBytes;
using test::ReadBytes;
using test::WriteBytes;

struct Streamed {
    bool allPut = true;
    std::int32_t error = 0;
    StreamedUnpack::Result result = StreamedUnpack::Result::kDamaged;
    ContentDigests digests;
};

Streamed Stream(const std::string& archive, std::size_t piece, const std::string& target,
                std::uint64_t limit = StreamedUnpack::kNoLimit) {
    Streamed streamed;
    StreamedUnpack unpack(test::Wide(target).c_str(), limit);
    for (std::size_t at = 0; at < archive.size(); at += piece)
        streamed.allPut = unpack.Put(archive.data() + at, std::min(piece, archive.size() - at)) && streamed.allPut;
    streamed.error = unpack.error();
    streamed.result = unpack.Finish(streamed.digests);
    return streamed;
}

class Streaming : public ::testing::Test {
protected:
    test::TempDir dir;
    const std::string target = dir.File("staging");
    const std::string content = PatternBytes(300 * 1000);

    // What the stored archive's unpack writes for the same bytes.
    std::string StoredUnpack(const std::string& archive) {
        WriteBytes(dir.File("a.gz"), archive);
        WriteBytes(dir.File("stored"), "");
        UnpackGzipFile(dir.File("a.gz").c_str(), dir.File("stored").c_str());
        return ReadBytes(dir.File("stored"));
    }
};

// A launcher with release keys installs this file, so it must be the file
// a launcher without them installs from the same archive, and its digests
// must be those of the file as written, whatever the receives' sizes. The
// file held bytes of an earlier attempt each time.
TEST_F(Streaming, WritesWhatTheStoredArchiveUnpacksToWithItsDigests) {
    const struct {
        const char* name;
        std::string archive;
    } cases[] = {
        {"one member", GzipBytes(content)},
        {"two members", GzipBytes(content) + GzipBytes("tail")},
        {"bytes after the last member", GzipBytes(content) + "trailing bytes"},
        {"no gzip magic: copied", "MZ" + PatternBytes(5000)},
        {"empty", ""},
    };
    const std::size_t pieces[] = {1, 7, 64 * 1024, 1 << 20};
    for (const auto& c : cases) {
        const std::string expected = StoredUnpack(c.archive);
        Sha256 sha{};
        ASSERT_TRUE(Sha256Of(expected, sha));
        for (std::size_t piece : pieces) {
            if (piece == 1 && c.archive.size() > 10000) continue;  // slow, and proves nothing more
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            WriteBytes(target, "bytes of an earlier attempt");
            const Streamed streamed = Stream(c.archive, piece, target);
            EXPECT_TRUE(streamed.allPut);
            EXPECT_EQ(streamed.result, StreamedUnpack::Result::kUnpacked);
            EXPECT_EQ(ReadBytes(target), expected);
            EXPECT_EQ(streamed.digests.size, expected.size());
            EXPECT_EQ(streamed.digests.md5Text, Md5HexOf(expected.data(), expected.size()));
            EXPECT_EQ(streamed.digests.sha256, sha);
        }
    }
}

// Damage found halfway does not fail the download (that would retry it
// for ever); the whole archive is refused once it is in.
TEST_F(Streaming, DamagedOrCutArchivesAreTakenToTheirEndAndRefused) {
    const std::string good = GzipBytes(content);
    std::string corrupt = good;
    for (std::size_t i = good.size() / 2; i < good.size() / 2 + 64; ++i)
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    std::string badLength = good;
    badLength[badLength.size() - 1] = static_cast<char>(badLength.back() ^ 1);  // the trailer's length
    const struct {
        const char* name;
        std::string archive;
    } cases[] = {
        {"corrupt data", corrupt},
        {"cut inside the member", good.substr(0, good.size() / 2)},
        {"cut inside the trailer", good.substr(0, good.size() - 3)},
        {"wrong length in the trailer", badLength},
        {"a good member, then a damaged one", GzipBytes("first") + corrupt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(target, "");
        const Streamed streamed = Stream(c.archive, 4096, target);
        EXPECT_TRUE(streamed.allPut);
        EXPECT_EQ(streamed.result, StreamedUnpack::Result::kDamaged);
    }
}

// The signed size holds the file: an archive that inflates past it fails
// the download as soon as the next piece would pass it, and the file never
// holds a byte more, however far the archive would inflate.
TEST_F(Streaming, StopsAtTheLimitBeforeWritingPastIt) {
    const std::string bomb = GzipBytes(std::string(16 << 20, '\0'));
    const struct {
        const char* name;
        std::string archive;
        std::uint64_t limit;
        bool fits;
    } cases[] = {
        {"exactly the limit", GzipBytes(content), content.size(), true},
        {"one byte past it", GzipBytes(content), content.size() - 1, false},
        {"nothing allowed, nothing sent", GzipBytes(""), 0, true},
        {"nothing allowed, one byte sent", GzipBytes("x"), 0, false},
        {"not gzip, copied past the limit", "MZ" + PatternBytes(5000), 5001, false},
        {"16 MiB of zeros in a small archive", bomb, 1 << 20, false},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {std::size_t{4096}, std::size_t{256 * 1024}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            WriteBytes(target, "");
            const Streamed streamed = Stream(c.archive, piece, target, c.limit);
            EXPECT_EQ(streamed.allPut, c.fits);
            EXPECT_EQ(streamed.error, c.fits ? 0 : StreamedUnpack::kPastLimit);
            EXPECT_LE(ReadBytes(target).size(), c.limit);
            if (c.fits) {
                EXPECT_EQ(streamed.result, StreamedUnpack::Result::kUnpacked);
            }
        }
    }
}

// A staging file that cannot be opened fails the download with the
// system's reason, as a file that cannot be created fails it without keys.
TEST_F(Streaming, MissingFileFailsTheFirstPieceWithTheSystemsError) {
    StreamedUnpack unpack(dir.WideFile("no-such-folder\\staging").c_str(), StreamedUnpack::kNoLimit);
    const std::string archive = GzipBytes(content);
    EXPECT_FALSE(unpack.Put(archive.data(), archive.size()));
    EXPECT_EQ(unpack.error(), static_cast<std::int32_t>(ERROR_PATH_NOT_FOUND));
}

}  // namespace
}  // namespace kuvaro
