/*
 * Checks the MD5 functions on messages in memory, against published digests, the shared table and
 * each other. A digest takes Md5Init, any number of Md5Update calls, Md5Final and then
 * Md5DigestToHex; Md5HexOf does it in one call. The tests vary how a message is split between
 * updates, then look at the wiped context, the block transform and the hex text on their own.
 */
#include "integrity/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "integrity/md5_digests.h"
#include "support/temp_dir.h"

namespace kuvaro {
namespace {

// The chunk must not be 0, or the loop would never advance. An empty message makes no Md5Update
// call, so Md5Final directly follows Md5Init.
std::string HexOfChunked(const std::string& message, std::size_t chunk) {
    Md5Context context;
    Md5Init(context);
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    for (std::size_t at = 0; at < message.size(); at += chunk)
        Md5Update(context, bytes + at, std::min(chunk, message.size() - at));
    unsigned char digest[kMd5DigestBytes];
    Md5Final(digest, context);
    return Md5DigestToHex(digest);
}

TEST(Md5Engine, Rfc1321TestSuite) {
    const struct {
        const char* message;
        const char* hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Md5HexOf(c.message, std::strlen(c.message)), c.hex) << c.message;
}

// Every closing-block boundary, fed whole, byte by byte and in odd chunks, so
// that partial blocks straddling calls are exercised too.
TEST(Md5Engine, BlockBoundariesInAnyChunking) {
    // Sizes 55 and 56 lie on either side of the padding edge: 55 + 1 marker byte + 8 length bytes
    // fill one block of 64, while 56 needs a second block.
    for (const auto& expected : test::kPatternDigests) {
        const std::string message = test::PatternBytes(expected.size);
        // With chunks of 63, the second call completes a block with its first byte and leaves 62
        // over. The last entry feeds the whole message at once; its + 1 keeps the chunk above 0
        // for the empty message.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{63}, std::size_t{64},
                                  std::size_t{65}, std::size_t{1024}, message.size() + 1}) {
            EXPECT_EQ(HexOfChunked(message, chunk), expected.hex) << "size " << expected.size << " chunk " << chunk;
        }
    }
}

TEST(Md5Engine, RandomSplitsAgreeWithOneShot) {
    // The fixed seed repeats the same splits on every run, so a failure can be reproduced; the
    // generator runs on between rounds, which gives them different splits.
    std::mt19937 random(20261216);
    const std::string message = test::PatternBytes(5000);
    const std::string whole = Md5HexOf(message.data(), message.size());
    for (int round = 0; round < 50; ++round) {
        Md5Context context;
        Md5Init(context);
        std::size_t at = 0;
        while (at < message.size()) {
            // Takes 0 to 199 bytes, so an update of length 0 can occur and must change nothing.
            const std::size_t take = std::min<std::size_t>(random() % 200, message.size() - at);
            Md5Update(context, reinterpret_cast<const unsigned char*>(message.data()) + at, take);
            at += take;
        }
        unsigned char digest[kMd5DigestBytes];
        Md5Final(digest, context);
        EXPECT_EQ(Md5DigestToHex(digest), whole);
    }
}

TEST(Md5Engine, FinalWipesTheContext) {
    Md5Context context;
    Md5Init(context);
    // Six bytes do not complete a block of 64, so the context has to hold them until Md5Final.
    Md5Update(context, reinterpret_cast<const unsigned char*>("secret"), 6);
    unsigned char digest[kMd5DigestBytes];
    Md5Final(digest, context);
    const Md5Context zero{};
    EXPECT_EQ(std::memcmp(&context, &zero, sizeof context), 0);
}

TEST(Md5Engine, TransformTakesUnalignedBlocks) {
    const std::string message = test::PatternBytes(64);
    alignas(8) unsigned char storage[80];
    // Offset 3 from an address aligned to 8 is misaligned for 4-byte words too; 3 + 64 = 67 bytes
    // fit in the 80.
    std::memcpy(storage + 3, message.data(), 64);
    std::uint32_t aligned[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::uint32_t unaligned[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    Md5Transform(aligned, reinterpret_cast<const unsigned char*>(message.data()));
    Md5Transform(unaligned, storage + 3);
    EXPECT_EQ(std::memcmp(aligned, unaligned, sizeof aligned), 0);
}

TEST(Md5Engine, DigestTextIsLowercaseHexHighNibbleFirst) {
    // 0x01 and 0x0a show that a leading zero is kept, and mirrored pairs such as 0x9f and 0xf9
    // would reveal swapped nibbles.
    const unsigned char digest[kMd5DigestBytes] = {0x00, 0x01, 0x0a, 0xa0, 0xff, 0x10, 0x9f, 0xf9,
                                                   0x7e, 0xe7, 0x5c, 0xc5, 0x3b, 0xb3, 0x2d, 0xd2};
    EXPECT_EQ(Md5DigestToHex(digest), "00010aa0ff109ff97ee75cc53bb32dd2");
}

}  // namespace
}  // namespace kuvaro
