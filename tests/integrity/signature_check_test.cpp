// The launcher's cryptography through CNG, against values made with OpenSSL:
// SHA-256 of bytes and of files, and ECDSA P-256 signatures in the form the
// statements carry (r||s), alone and through CheckStatement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integrity/p256_verify.h"
#include "integrity/sha256.h"
#include "integrity/statement.h"
#include "support/temp_dir.h"

namespace kuvaro {
namespace {

// A P-256 key pair made for this test with `openssl ecparam -name prime256v1`;
// the signatures are `openssl dgst -sha256 -sign` output converted to r||s.
constexpr char kKeyHex[] =
    "a5b4d91e649ec6788d2befafc4f886924d341d201dcc269502c6c3801516fae9"
    "a597993153f66aa045bb6da47ec01a9f0b246be7188bc8ad22fe685b55a48440";
constexpr char kMessage[] = "kuvaro-statement 1\nname kuvaro.exe\n";
constexpr char kMessageSignatureHex[] =
    "8874afefc6fb2cdcc35e7f5b7303b14d87271ee0efeb0a1e14c51a628407d9c4"
    "465228d6b8e68be1bc8a52ae57364fa26e0e51b83a3dad9b481f5244949b25e8";
// A whole statement for the three bytes "abc", release 1, by the same key.
constexpr char kStatement[] =
    "kuvaro-statement 1\n"
    "key a5b4d91e649ec6788d2befafc4f886924d341d201dcc269502c6c3801516fae9"
    "a597993153f66aa045bb6da47ec01a9f0b246be7188bc8ad22fe685b55a48440\n"
    "name kuvaro.exe\n"
    "size 3\n"
    "sha256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
    "release 1\n"
    "signature eb8ddd4dabb58e2be1c6e2ed24aec6c3999acdfcc167111d087f5cd418d70b69"
    "9aaad0080490e5a822483f2c7a8b0ef93bdb95dcd73203acaeb248ee2257f636\n";
constexpr char kAbcSha256Hex[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr char kEmptySha256Hex[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

PublicKey Key() {
    PublicKey key;
    EXPECT_TRUE(FromHex(kKeyHex, key.data(), key.size()));
    return key;
}

Signature MessageSignature() {
    Signature signature;
    EXPECT_TRUE(FromHex(kMessageSignatureHex, signature.data(), signature.size()));
    return signature;
}

std::string Hex(const Sha256& digest) { return ToHex(digest.data(), digest.size()); }

TEST(Sha256, OfBytesAndOfFiles) {
    Sha256 digest{};
    ASSERT_TRUE(Sha256Of("abc", digest));
    EXPECT_EQ(Hex(digest), kAbcSha256Hex);

    test::TempDir dir;
    const struct {
        std::string bytes;
        const char* hex;
    } files[] = {{"", kEmptySha256Hex}, {"abc", kAbcSha256Hex}};
    for (const auto& f : files) {
        test::WriteBytes(dir.File("f"), f.bytes);
        std::uint64_t size = 99;
        ASSERT_TRUE(ComputeFileSha256(dir.WideFile("f").c_str(), size, digest));
        EXPECT_EQ(size, f.bytes.size());
        EXPECT_EQ(Hex(digest), f.hex);
    }
    std::uint64_t size = 0;
    EXPECT_FALSE(ComputeFileSha256(dir.WideFile("missing").c_str(), size, digest));
}

TEST(Sha256, AFileLongerThanOneReadBlock) {
    // Blocks of the reader and of CNG meet at odd places: the digest must be
    // the one of the whole, as Sha256Of gives it.
    test::TempDir dir;
    const std::string bytes = test::PatternBytes(3 * 256 * 1024 + 17);
    test::WriteBytes(dir.File("big"), bytes);
    Sha256 whole{}, read{};
    std::uint64_t size = 0;
    ASSERT_TRUE(Sha256Of(bytes, whole));
    ASSERT_TRUE(ComputeFileSha256(dir.WideFile("big").c_str(), size, read));
    EXPECT_EQ(size, bytes.size());
    EXPECT_EQ(read, whole);
}

TEST(P256Signature, VerifiesOnlyTheExactMessageKeyAndSignature) {
    EXPECT_TRUE(VerifyP256Signature(Key(), kMessage, MessageSignature()));

    Signature flipped = MessageSignature();
    flipped[40] ^= 0x01;
    Signature swapped;  // s||r
    std::copy(MessageSignature().begin() + 32, MessageSignature().end(), swapped.begin());
    std::copy(MessageSignature().begin(), MessageSignature().begin() + 32, swapped.begin() + 32);
    PublicKey offCurve = Key();
    offCurve[63] ^= 0x01;
    std::string message = kMessage;
    message[5] ^= 0x20;

    EXPECT_FALSE(VerifyP256Signature(Key(), kMessage, flipped));
    EXPECT_FALSE(VerifyP256Signature(Key(), kMessage, swapped));
    EXPECT_FALSE(VerifyP256Signature(Key(), kMessage, Signature{}));
    EXPECT_FALSE(VerifyP256Signature(offCurve, kMessage, MessageSignature()));
    EXPECT_FALSE(VerifyP256Signature(Key(), message, MessageSignature()));
}

TEST(P256Signature, ChecksAStatementThroughTheSeam) {
    const std::vector<PublicKey> keys{Key()};
    StatementExpectation expected;
    expected.name = "kuvaro.exe";
    expected.keys = &keys;
    Statement statement;
    ASSERT_EQ(CheckStatement(kStatement, expected, VerifyP256Signature, statement), StatementFault::kNone);

    Sha256 abc{};
    ASSERT_TRUE(Sha256Of("abc", abc));
    EXPECT_EQ(CheckContent(statement, 3, abc), StatementFault::kNone);

    std::string tampered = kStatement;
    tampered.replace(tampered.find("size 3"), 6, "size 4");
    EXPECT_EQ(CheckStatement(tampered, expected, VerifyP256Signature, statement), StatementFault::kBadSignature);
}

}  // namespace
}  // namespace kuvaro
