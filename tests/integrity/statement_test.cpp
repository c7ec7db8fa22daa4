// Signed statements: the strict form, and the checks a launcher makes before
// it fetches an archive and before it moves a file into place. Signatures
// are made and checked with libcrypto here; the launcher's CNG check of the
// same bytes is tested under Wine.
#include "integrity/statement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/release_key.h"
#include "support/temp_dir.h"

namespace kuvaro {
namespace {

using tools::ReleaseKey;
using tools::VerifyWithLibcrypto;

// The name each test's expectation asks for. The tables below search statements for this name, the
// size and the release as literal text, so a change to one of these constants must be made in
// those strings too.
constexpr char kName[] = "kuvaro.exe";
constexpr std::uint64_t kSize = 1234567;
constexpr std::uint64_t kRelease = 7;

// Byte i is seed + 13 * i, cut to eight bits: seed 1 gives 01, 0e, 1b and so on, which is why the
// tables can look for "sha256 01". Hashes of two different seeds differ in every byte.
Sha256 SampleHash(std::uint8_t seed) {
    Sha256 hash;
    for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(seed + 13 * i);
    return hash;
}

// Changes the first occurrence only. A text that is not found fails the test and comes back
// unchanged; without that check a case could run on an unaltered statement and seem to prove
// something.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The keys are made once and shared by all tests of the suite, while the built-in list and the
// last result belong to each test's own object. Make builds and signs a statement, Check judges it
// as a launcher would.
class Statements : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Three keys: the two a launcher carries during a rotation, and one
        // it has never heard of.
        test::TempDir dir;
        // The order counts: First, Second and Stranger below pick their keys by index.
        for (const char* name : {"first.key", "second.key", "stranger.key"}) {
            ReleaseKey key;
            // Generate reports success as an empty string, so a failure shows its text in the
            // test's output.
            ASSERT_EQ(key.Generate(dir.File(name)), "");
            keys_.push_back(std::move(key));
        }
    }
    // Destroys the keys when the suite ends, not as late as the destruction of static objects.
    static void TearDownTestSuite() { keys_.clear(); }

    static const ReleaseKey& First() { return keys_[0]; }
    static const ReleaseKey& Second() { return keys_[1]; }
    static const ReleaseKey& Stranger() { return keys_[2]; }

    // Signs the body exactly as given, then lets FormatSignedStatement add the signature line. The
    // signature therefore covers every byte before that line and none of the line itself.
    static std::string Sign(const ReleaseKey& key, const std::string& body) {
        Signature signature{};
        EXPECT_TRUE(key.Sign(body, signature));
        return FormatSignedStatement(body, signature);
    }
    // The public key written into the body belongs to the key that signs, so the result is
    // consistent in itself whoever signed it. Only the list of built-in keys decides whether Check
    // accepts it. Size and hash are the same for all statements made here.
    static std::string Make(const ReleaseKey& key, const std::string& name = kName, std::uint64_t release = kRelease) {
        return Sign(key, FormatStatementBody(key.publicKey(), name, kSize, SampleHash(1), release));
    }

    // The default minimum of 0 lets every well-formed release pass, since release 0 does not
    // parse. The fields read from the text land in `checked`, which the next call reuses.
    StatementFault Check(const std::string& text, std::uint64_t minimumRelease = 0) {
        StatementExpectation expected;
        expected.name = kName;
        expected.minimumRelease = minimumRelease;
        // A pointer to the list, not a copy: builtIn must outlive the CheckStatement call, which
        // it does as a member.
        expected.keys = &builtIn;
        return CheckStatement(text, expected, VerifyWithLibcrypto, checked);
    }

    // Filled anew for each test from the shared keys; googletest runs SetUpTestSuite before it
    // constructs the first fixture, so they exist by then. The stranger's key stays out on
    // purpose: the unknown-key and retired-key cases depend on it.
    std::vector<PublicKey> builtIn{First().publicKey(), Second().publicKey()};
    Statement checked;

private:
    static std::vector<ReleaseKey> keys_;
};

std::vector<ReleaseKey> Statements::keys_;

TEST_F(Statements, AValidStatementGivesItsFields) {
    const std::string text = Make(First());
    ASSERT_EQ(Check(text), StatementFault::kNone);
    EXPECT_EQ(checked.name, kName);
    EXPECT_EQ(checked.size, kSize);
    EXPECT_EQ(checked.sha256, SampleHash(1));
    EXPECT_EQ(checked.release, kRelease);
    EXPECT_EQ(checked.key, First().publicKey());
    // signedBytes is the length of the signed part, and so also the offset at which the ten
    // characters "signature " begin.
    EXPECT_EQ(text.substr(checked.signedBytes, 10), "signature ");
}

TEST_F(Statements, TheSecondBuiltInKeyIsAccepted) {
    EXPECT_EQ(Check(Make(Second())), StatementFault::kNone);
    EXPECT_EQ(checked.key, Second().publicKey());
}

// Only a release below the installed one is refused. For release 7, the floors 0, 6 and 7 pass and
// 8 gives kOlderRelease.
TEST_F(Statements, ReleaseIsComparedWithTheInstalledOne) {
    const struct {
        std::uint64_t installed;
        StatementFault expected;
    } cases[] = {
        {0, StatementFault::kNone},              // nothing installed yet
        {kRelease - 1, StatementFault::kNone},
        {kRelease, StatementFault::kNone},       // the same publication again
        {kRelease + 1, StatementFault::kOlderRelease},
    };
    const std::string text = Make(First());
    for (const auto& c : cases) EXPECT_EQ(Check(text, c.installed), c.expected) << "installed " << c.installed;
}

// The floor a kept statement sets for the next one: its release, never
// below the build's; none from a key rotated out, however high its number;
// and a damaged one is never read as none.
TEST_F(Statements, AKeptStatementSetsTheFloorUnlessItsKeyWasRetired) {
    // A marker that is neither a floor nor a release in the table: finding it afterwards shows
    // that a damaged statement left the minimum unwritten.
    constexpr std::uint64_t kUntouched = 424242;
    const struct {
        const char* what;
        std::string kept;
        std::uint64_t buildFloor;
        // For kSet the minimum is the larger of the two numbers: release 7 with build floor 9
        // gives 9, with build floor 3 it gives 7. A retired key's 1000000 is passed over and the
        // build's 3 stands.
        KeptFloor expected;
        std::uint64_t minimum;
    } cases[] = {
        {"kept by the first key", Make(First(), kName, 7), 0, KeptFloor::kSet, 7},
        {"kept by the second key", Make(Second(), kName, 7), 0, KeptFloor::kSet, 7},
        {"kept below the build's floor", Make(First(), kName, 7), 9, KeptFloor::kSet, 9},
        {"kept above the build's floor", Make(First(), kName, 7), 3, KeptFloor::kSet, 7},
        {"kept by a retired key", Make(Stranger(), kName, 1000000), 3, KeptFloor::kKeyRetired, 3},
        {"empty", "", 3, KeptFloor::kDamaged, kUntouched},
        {"cut short", Make(First(), kName, 7).substr(0, 40), 3, KeptFloor::kDamaged, kUntouched},
        {"with a byte after it", Make(First(), kName, 7) + "\n", 3, KeptFloor::kDamaged, kUntouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set again for each case, so that a value written by the case before cannot pass for this
        // one's.
        std::uint64_t minimum = kUntouched;
        std::uint64_t keptRelease = 0;
        EXPECT_EQ(FloorAfterKept(c.kept, builtIn, c.buildFloor, minimum, keptRelease), c.expected);
        EXPECT_EQ(minimum, c.minimum);
    }
    std::uint64_t minimum = 0;
    std::uint64_t keptRelease = 0;
    FloorAfterKept(Make(Stranger(), kName, 1000000), builtIn, 3, minimum, keptRelease);
    EXPECT_EQ(keptRelease, 1000000u) << "the retired key's release, for the trace";
}

// The expected faults also fix the order of the checks. A name changed after signing gives
// kBadSignature, not kWrongName, so the signature is judged before the name; kWrongName needs a
// statement that is properly signed.
TEST_F(Statements, EachWayOfBeingWrongHasItsFault) {
    const std::string good = Make(First());
    // Both keys in the form the statement carries them, to put the first key's digits where the
    // stranger's stood while the stranger's signature stays.
    const std::string firstKeyHex = ToHex(First().publicKey().data(), kPublicKeyBytes);
    const std::string strangerKeyHex = ToHex(Stranger().publicKey().data(), kPublicKeyBytes);
    std::string flippedSignature = good;
    // The text ends with a line end, so the last signature digit is the byte before it. It is
    // exchanged for another valid digit: the form stays intact and only the signature check can
    // object.
    char& lastDigit = flippedSignature[flippedSignature.size() - 2];
    lastDigit = lastDigit == '0' ? '1' : '0';

    const struct {
        const char* what;
        std::string text;
        StatementFault expected;
    } cases[] = {
        {"signed by a key not built in", Make(Stranger()), StatementFault::kUnknownKey},
        {"a stranger's signature under a built-in key",
         Replace(Make(Stranger()), strangerKeyHex, firstKeyHex), StatementFault::kBadSignature},
        {"one signature digit changed", flippedSignature, StatementFault::kBadSignature},
        {"name changed after signing", Replace(good, "name kuvaro.exe", "name gdiplus.dll"),
         StatementFault::kBadSignature},
        {"size changed after signing", Replace(good, "size 1234567", "size 1234568"), StatementFault::kBadSignature},
        {"hash changed after signing", Replace(good, "sha256 01", "sha256 02"), StatementFault::kBadSignature},
        {"release raised after signing", Replace(good, "release 7", "release 8"), StatementFault::kBadSignature},
        {"properly signed for another file", Make(First(), "gdiplus.dll"), StatementFault::kWrongName},
        {"properly signed for the resource information", Make(First(), "/1/resinfo-release1.txt"),
         StatementFault::kWrongName},
        {"the name's prefix", Make(First(), "kuvaro.ex"), StatementFault::kWrongName},
        {"unknown version", Replace(good, "kuvaro-statement 1\n", "kuvaro-statement 2\n"),
         StatementFault::kMalformed},
        {"trailing line end", good + "\n", StatementFault::kMalformed},
        {"trailing byte", good + "x", StatementFault::kMalformed},
        {"empty", "", StatementFault::kMalformed},
    };
    for (const auto& c : cases) EXPECT_EQ(Check(c.text), c.expected) << c.what;
}

// A launcher that fetches a release ahead remembers a refusal for good only
// when the same published bytes would earn it again; what its own disk
// keeps says nothing of them.
TEST(StatementFaults, OnlyAVerdictOnThePublishedBytesIsOfTheFile) {
    // One row per fault, written out by hand. The loop sees only what is listed, so a new fault
    // needs its own row.
    const struct {
        StatementFault fault;
        bool ofTheFile;
    } cases[] = {
        {StatementFault::kNone, false},
        {StatementFault::kKeptUnreadable, false},
        {StatementFault::kMissing, true},
        {StatementFault::kMalformed, true},
        {StatementFault::kUnknownKey, true},
        {StatementFault::kBadSignature, true},
        {StatementFault::kWrongName, true},
        {StatementFault::kOlderRelease, true},  // below the floor
        {StatementFault::kSizeMismatch, true},
        {StatementFault::kHashMismatch, true},
        {StatementFault::kPastSignedSize, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsFaultOfPublishedFile(c.fault), c.ofTheFile) << StatementFaultText(c.fault);
}

TEST_F(Statements, EveryTruncationIsMalformed) {
    const std::string good = Make(First());
    // The longest cut lacks nothing but the final line end, so that byte is required as well.
    for (std::size_t length = 0; length < good.size(); ++length)
        EXPECT_EQ(Check(good.substr(0, length)), StatementFault::kMalformed) << "first " << length << " bytes";
}

TEST_F(Statements, TheFormIsStrict) {
    // The same statement with one deviation each; none may parse.
    const std::string good = Make(First());
    // These go to ParseStatement directly, so no signature is looked at and each refusal is about
    // form alone. The 19-digit size would still fit 64 bits: it is the number of digits that is
    // refused, not an overflow.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"CR LF line ends", Replace(good, "kuvaro-statement 1\n", "kuvaro-statement 1\r\n")},
        {"upper-case hex", Replace(good, "sha256 01", "sha256 0A")},
        {"size with a leading zero", Replace(good, "size 1234567", "size 01234567")},
        {"size with a sign", Replace(good, "size 1234567", "size +1234567")},
        {"size of 19 digits", Replace(good, "size 1234567", "size 1234567890123456789")},
        {"release 0", Replace(good, "release 7", "release 0")},
        {"empty name", Replace(good, "name kuvaro.exe", "name ")},
        {"blank in the name", Replace(good, "name kuvaro.exe", "name kuvaro .exe")},
        {"byte above '~' in the name", Replace(good, "name kuvaro.exe", "name kuvaro\x80.exe")},
        {"two blanks after a keyword", Replace(good, "release 7", "release  7")},
        {"keyword in upper case", Replace(good, "release 7", "RELEASE 7")},
        {"fields swapped", Replace(good, "release 7\n", "") + "release 7\n"},
        {"a field given twice", Replace(good, "release 7\n", "release 7\nrelease 7\n")},
        {"a field left out", Replace(good, "size 1234567\n", "")},
        {"short key", Replace(good, "key ", "key 0")},
        {"longer than the limit", Replace(good, "name kuvaro.exe", "name " + std::string(kMaxStatementBytes, 'a'))},
    };
    Statement statement;
    // The unchanged text must parse first; otherwise the refusals below could have some cause
    // other than their deviation.
    ASSERT_TRUE(ParseStatement(good, statement));
    for (const auto& c : cases) EXPECT_FALSE(ParseStatement(c.text, statement)) << c.what;
}

TEST_F(Statements, TheLongestNameFitsTheLimit) {
    // '~' is the highest byte a name may hold, so this name is at the limit in length and in byte
    // value. One more '~' must be refused.
    const std::string name(kMaxStatementNameBytes, '~');
    const std::string text = Make(First(), name);
    EXPECT_LE(text.size(), kMaxStatementBytes);
    Statement statement;
    EXPECT_TRUE(ParseStatement(text, statement));
    EXPECT_FALSE(ParseStatement(Make(First(), name + "~"), statement));
}

TEST_F(Statements, ContentMustMatchSizeAndHash) {
    // Fills `checked`, which the comparisons below read. Each of them then alters either the size
    // or the hash, so the fault names the one that differs.
    ASSERT_EQ(Check(Make(First())), StatementFault::kNone);
    EXPECT_EQ(CheckContent(checked, kSize, SampleHash(1)), StatementFault::kNone);
    EXPECT_EQ(CheckContent(checked, kSize + 1, SampleHash(1)), StatementFault::kSizeMismatch);
    EXPECT_EQ(CheckContent(checked, 0, SampleHash(1)), StatementFault::kSizeMismatch);
    EXPECT_EQ(CheckContent(checked, kSize, SampleHash(2)), StatementFault::kHashMismatch);
}

}  // namespace
}  // namespace kuvaro
