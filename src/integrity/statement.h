// Signed statements: what the operator vouches for about one published file
// (a program file or the resource information), and the rules that decide
// whether a launcher may act on it. Pure code over bytes: no I/O, no
// cryptography of its own; the signature check is handed in by the caller
// (CNG in the launcher, OpenSSL in the publishing tool and the native tests).
//
// A statement is text with LF line ends, fields in this order, each exactly
// once, keyword and value separated by one blank:
//
//   kuvaro-statement 1
//   key <128 lowercase hex digits: the P-256 public key X||Y that signed it>
//   name <the file name, 1 to 255 bytes from '!' to '~'>
//   size <decimal byte count, no leading zero>
//   sha256 <64 lowercase hex digits>
//   release <decimal, at least 1, no leading zero>
//   signature <128 lowercase hex digits: ECDSA r||s>
//
// The signature is ECDSA P-256 with SHA-256 over every byte before the
// "signature" line. Nothing may follow the last line end. The key travels in
// the statement so that a refusal can tell an unknown key from a forgery; it
// is trusted only when it equals a key built into the launcher.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kuvaro {

constexpr char kStatementTag[] = "kuvaro-statement";
constexpr unsigned kStatementVersion = 1;
constexpr std::size_t kPublicKeyBytes = 64;   // X||Y, 32 bytes each, big-endian
constexpr std::size_t kSignatureBytes = 64;   // r||s, 32 bytes each, big-endian
constexpr std::size_t kSha256Bytes = 32;
constexpr std::size_t kMaxStatementNameBytes = 255;
// Decimal fields stop at 18 digits, so every accepted value fits in 63 bits.
constexpr std::size_t kMaxDecimalDigits = 18;
// Longest well-formed statement, rounded up: a longer download is refused
// before it is parsed.
constexpr std::size_t kMaxStatementBytes = 1024;

using PublicKey = std::array<std::uint8_t, kPublicKeyBytes>;
using Signature = std::array<std::uint8_t, kSignatureBytes>;
using Sha256 = std::array<std::uint8_t, kSha256Bytes>;

struct Statement {
    PublicKey key{};
    std::string name;
    std::uint64_t size = 0;
    Sha256 sha256{};
    std::uint64_t release = 0;
    Signature signature{};
    std::size_t signedBytes = 0;  // length of the prefix of the text that the signature covers
};

// Why a statement or the file it describes was refused; kNone when it holds.
enum class StatementFault {
    kNone,
    kMissing,         // the server has no statement for the file
    kMalformed,       // not a statement of this format and version
    kUnknownKey,      // signed by a key the launcher does not carry
    kBadSignature,    // the signature does not verify with its key
    kWrongName,       // a statement for another file
    kOlderRelease,    // a release older than the one already installed
    kSizeMismatch,    // the file's length differs from the statement's
    kHashMismatch,    // the file's SHA-256 differs from the statement's
    kKeptUnreadable,  // the statement kept of the installed file exists but cannot be read
    kPastSignedSize,  // the archive unpacked past the statement's size, and was stopped there
};

// A short English phrase for the trace, e.g. "bad signature".
const char* StatementFaultText(StatementFault fault);
// Whether `fault` is a verdict on what the server publishes (the statement,
// the file it signs, the release it names), which the same bytes would earn
// again, rather than on what the player's disk keeps. kNone is no verdict.
bool IsFaultOfPublishedFile(StatementFault fault);

// A decimal field as statements hold it: digits only, no sign, no leading
// zero, at most kMaxDecimalDigits. `value` is left alone on false.
bool ParseDecimalField(const std::string& text, std::uint64_t& value);
// A release number: such a field from 1 up. The publishing tool takes the
// operator's --release by this rule, so that every number it accepts can
// stand in a statement.
bool ParseReleaseNumber(const std::string& text, std::uint64_t& release);

// Strict parse of a whole statement; false on any deviation from the form
// above (order, blanks, case, digits, length, trailing bytes).
bool ParseStatement(const std::string& text, Statement& statement);

// The part a publisher signs: every line before "signature".
std::string FormatStatementBody(const PublicKey& key, const std::string& name, std::uint64_t size,
                                const Sha256& sha256, std::uint64_t release);
// body + the "signature" line.
std::string FormatSignedStatement(const std::string& body, const Signature& signature);

// Checks a signature of `message` by `key`; true when it verifies.
using SignatureCheck = bool (*)(const PublicKey& key, const std::string& message, const Signature& signature);

// What the launcher expects of the statement of one file.
struct StatementExpectation {
    std::string name;                            // the file it must be about
    std::uint64_t minimumRelease = 0;            // release of the statement last installed for it, 0 if none
    const std::vector<PublicKey>* keys = nullptr;  // the built-in keys
};

// Parses `text` and checks it in this order: form, key among `keys`,
// signature (through `verify`), name, release not below the minimum. On
// kNone `statement` holds the parsed fields.
StatementFault CheckStatement(const std::string& text, const StatementExpectation& expected,
                              SignatureCheck verify, Statement& statement);

// What the statement kept of an installed file says about the next one.
enum class KeptFloor {
    kSet,         // `release` is the kept statement's: no older one is taken
    kKeyRetired,  // signed by a key not among the built-in ones: it sets none
    kDamaged,     // no statement at all: refused, never read as none
};

// The lowest release that the statement kept at the last install, `kept`,
// allows from now on, and never below the build's `floor`: the kept
// release where one of `keys` signed it. One signed by a key the launcher no
// longer carries sets no floor of its own: that key was rotated out,
// perhaps because it leaked, and a release number it signed (however high)
// must not hold back every release of the keys that replaced it. The kept
// statement was verified when it was written, and is not verified again.
// On kDamaged `minimum` is left alone; otherwise `keptRelease` is the kept
// statement's own release.
KeptFloor FloorAfterKept(const std::string& kept, const std::vector<PublicKey>& keys, std::uint64_t floor,
                         std::uint64_t& minimum, std::uint64_t& keptRelease);

// The file itself against a statement that passed CheckStatement.
StatementFault CheckContent(const Statement& statement, std::uint64_t size, const Sha256& sha256);

// Lowercase hex of bytes, and its strict inverse (exactly 2 * size lowercase
// digits, false otherwise).
std::string ToHex(const std::uint8_t* bytes, std::size_t size);
bool FromHex(const std::string& hex, std::uint8_t* bytes, std::size_t size);

}  // namespace kuvaro
