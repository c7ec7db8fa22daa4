#include "update/unpacked_content.h"

#include <gtest/gtest.h>

#include <string>

#include "integrity/md5.h"
#include "integrity/sha256.h"
#include "support/temp_dir.h"

namespace kuvaro {
namespace {

// The digests stand in for reading the written file again, so they must
// match digests of the whole content however the unpack cuts it: within
// one block (hashed in place), around the hand-over block and past the
// number of blocks that may wait for the hash.
TEST(UnpackedContent, DigestsEqualThoseOfTheWholeContentWhateverThePieces) {
    const std::size_t block = 1024 * 1024;
    const std::size_t sizes[] = {0, 1, block - 1, block, block + 1, 12 * block + 5};
    const std::size_t pieces[] = {1, 4096, 100003, 64 * 1024 * 1024};
    for (std::size_t size : sizes) {
        const std::string content = test::PatternBytes(size);
        Sha256 expected{};
        ASSERT_TRUE(Sha256Of(content, expected));
        for (std::size_t piece : pieces) {
            if (piece == 1 && size > block + 1) continue;  // a byte at a time proves nothing more on the large one
            SCOPED_TRACE(std::to_string(size) + " bytes in pieces of " + std::to_string(piece));
            UnpackedContent digest;
            for (std::size_t at = 0; at < size; at += piece) {
                const std::size_t length = size - at < piece ? size - at : piece;
                digest.Unpacked(reinterpret_cast<const unsigned char*>(content.data()) + at, length);
            }
            ContentDigests digests;
            ASSERT_TRUE(digest.Finish(digests));
            EXPECT_EQ(digests.size, size);
            EXPECT_EQ(digests.md5Text, Md5HexOf(content.data(), content.size()));
            EXPECT_EQ(digests.sha256, expected);
        }
    }
}

// A run that ends early (the window closed during the unpack) never calls
// Finish: the thread must still end with the object.
TEST(UnpackedContent, LeftUnfinishedStopsItsThread) {
    const std::string content = test::PatternBytes(20 * 256 * 1024);
    for (int i = 0; i < 20; ++i) {
        UnpackedContent digest;
        digest.Unpacked(reinterpret_cast<const unsigned char*>(content.data()), content.size());
    }
}

}  // namespace
}  // namespace kuvaro
