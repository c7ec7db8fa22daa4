/*
 * Checks the decisions around updating by patch: which patch name an installed digest leads to,
 * which result size is let through, and what verdict the patched file gets. No patch is fetched or
 * applied here. Digests, sizes and apply codes are set by hand, so each rule is tested apart from
 * the network and the disk.
 */
#include "update/patch_choice.h"

#include <gtest/gtest.h>

#include "integrity/binary_patch.h"

namespace kuvaro {
namespace {

// Both digests have the accepted form, 32 lowercase hex digits, so the cases that use them
// unchanged turn only on whether the two are equal.
const std::string kInstalled = "0123456789abcdef0123456789abcdef";
const std::string kPublished = "fedcba9876543210fedcba9876543210";

// An empty name means that no patch is asked for. The blank case is still 32 characters long, so a
// check of the length alone would let it through.
TEST(PatchToAsk, OnlyAnInstalledDigestOtherThanThePublishedOneNamesAPatch) {
    const struct {
        const char* what;
        std::string installed;
        std::string expected;
    } cases[] = {
        {"an older file", kInstalled, "kuvaro.exe.from-" + kInstalled + ".kpatch"},
        {"the published file", kPublished, ""},
        {"no file (no digest)", "", ""},
        {"uppercase digits", "0123456789ABCDEF0123456789ABCDEF", ""},
        {"one digit short", kInstalled.substr(1), ""},
        // What ends up in the request line must be the digest and nothing else.
        {"a path inside", "../../../../../../../../etc/passwd", ""},
        {"a blank inside", "0123456789abcdef 123456789abcdef", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PatchToAsk("kuvaro.exe", c.installed, kPublished), c.expected);
    }
}

// The signed size is exact and not an upper bound: with 4096 signed, 4095 fails as 4097 does.
// Without a statement only kMaxPatchFileBytes bounds the result.
TEST(PatchResultAllowed, WithAStatementOnlyTheSignedSize) {
    Statement signedFile;
    signedFile.size = 4096;
    EXPECT_TRUE(PatchResultAllowed(4096, &signedFile));
    EXPECT_FALSE(PatchResultAllowed(4097, &signedFile));
    EXPECT_FALSE(PatchResultAllowed(4095, &signedFile));
    EXPECT_TRUE(PatchResultAllowed(123, nullptr));
    EXPECT_FALSE(PatchResultAllowed(kMaxPatchFileBytes + 1, nullptr));
}

// Each altered result differs from the good one in a single field, so a verdict can be traced to
// one check. A failed apply code gives kDamaged even beside good digests.
TEST(JudgePatchedFile, TheResultMustBeThePublishedAndSignedFile) {
    ContentDigests good;
    good.size = 10;
    good.md5Text = kPublished;
    good.sha256.fill(0x11);
    Statement signedFile;
    signedFile.size = 10;
    signedFile.sha256.fill(0x11);
    ContentDigests otherHash = good;
    // The last of the 32 bytes: a comparison that stops early would miss it.
    otherHash.sha256[31] = 0x12;
    ContentDigests otherSize = good;
    otherSize.size = 11;
    ContentDigests otherDigest = good;
    otherDigest.md5Text = kInstalled;

    const struct {
        const char* what;
        int applied;
        const ContentDigests& result;
        bool keyed;
        PatchVerdict verdict;
    } cases[] = {
        {"whole, unkeyed", kPatchOk, good, false, PatchVerdict::kAccepted},
        {"whole, keyed", kPatchOk, good, true, PatchVerdict::kAccepted},
        {"damaged patch", kPatchDamaged, good, false, PatchVerdict::kDamaged},
        {"patch for another old file", kPatchWrongOld, good, true, PatchVerdict::kDamaged},
        {"old file unreadable", kPatchReadFailed, good, false, PatchVerdict::kDamaged},
        {"sink refused", kPatchWriteFailed, good, false, PatchVerdict::kDamaged},
        {"another file", kPatchOk, otherDigest, true, PatchVerdict::kDigestMismatch},
        // Unkeyed, the digest text is the whole check.
        {"another hash, unkeyed", kPatchOk, otherHash, false, PatchVerdict::kAccepted},
        {"another hash, keyed", kPatchOk, otherHash, true, PatchVerdict::kNotSigned},
        {"another size, keyed", kPatchOk, otherSize, true, PatchVerdict::kNotSigned},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JudgePatchedFile(c.applied, c.result, kPublished, c.keyed ? &signedFile : nullptr), c.verdict);
    }
}

}  // namespace
}  // namespace kuvaro
