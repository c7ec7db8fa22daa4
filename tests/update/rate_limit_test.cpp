// The pace of a background download: the average stays at the rate, a
// burst is allowed once and then paid back, a stall earns no more than the
// burst, and the tick count's wrap changes nothing.
#include <gtest/gtest.h>

#include "update/rate_limit.h"

#include <cstdint>

namespace kuvaro {
namespace {

constexpr std::uint64_t kRate = 100 * 1024;  // bytes a second
constexpr std::uint64_t kBurst = 16 * 1024;

// Feeds `pieces` of `piece` bytes as fast as the limit lets them through,
// the clock moved by each pause; returns the milliseconds it all took.
std::uint64_t Drive(RateLimit& limit, std::uint32_t startMs, std::uint64_t piece, int pieces) {
    std::uint32_t now = startMs;
    for (int i = 0; i < pieces; ++i) {
        for (std::uint32_t pause = limit.Took(piece, now); pause != 0; pause = limit.Took(0, now)) {
            EXPECT_LE(pause, RateLimit::kLongestPauseMs);
            now += pause;
        }
    }
    return static_cast<std::uint32_t>(now - startMs);
}

TEST(RateLimit, TheAverageIsTheRateWhateverThePieces) {
    struct Case {
        std::uint64_t piece;
        int pieces;
    };
    // Small pieces, pieces of the burst's size, pieces larger than a
    // second's worth (paid back over several pauses).
    const Case cases[] = {{1460, 1000}, {kBurst, 100}, {3 * kRate, 4}};
    for (const Case& c : cases) {
        RateLimit limit(kRate, kBurst);
        const std::uint64_t bytes = c.piece * static_cast<std::uint64_t>(c.pieces);
        const std::uint64_t ms = Drive(limit, 5000, c.piece, c.pieces);
        // The first burst is free; everything after it at the rate, to the
        // millisecond each pause rounds up to.
        const std::uint64_t expected = (bytes - kBurst) * 1000 / kRate;
        EXPECT_GE(ms, expected) << c.piece;
        EXPECT_LE(ms, expected + static_cast<std::uint64_t>(c.pieces) + 1) << c.piece;
    }
}

TEST(RateLimit, TheBurstComesOnceAndAStallEarnsNoMore) {
    RateLimit limit(kRate, kBurst);
    EXPECT_EQ(limit.Took(kBurst, 0), 0u) << "a full bucket at the start";
    const std::uint32_t pause = limit.Took(kRate / 10, 0);
    EXPECT_EQ(pause, 100u) << "a tenth of a second's bytes past the bucket";
    // A minute without data fills the bucket, and no more than that.
    EXPECT_EQ(limit.Took(0, 60000), 0u);
    EXPECT_EQ(limit.Took(kBurst, 60000), 0u);
    EXPECT_EQ(limit.Took(kRate / 2, 60000), 500u);
}

TEST(RateLimit, TheTickCountWrapsWithinADownload) {
    RateLimit across(kRate, kBurst);
    RateLimit plain(kRate, kBurst);
    EXPECT_EQ(Drive(across, 0xFFFFFF00u, 4096, 200), Drive(plain, 1000, 4096, 200));
}

TEST(RateLimit, NoRateIsNoLimit) {
    RateLimit limit(0, kBurst);
    EXPECT_EQ(limit.Took(1u << 30, 0), 0u);
}

}  // namespace
}  // namespace kuvaro
