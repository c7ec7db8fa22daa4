/*
 * Turns signed statement text into fields and back, and judges those fields and the file they
 * describe. Parsing walks the text with one offset that each field read moves past its line, so
 * the fields can only come in the fixed order. CheckStatement builds on that parse and passes the
 * exact signed prefix to the caller's verifier; CheckContent then compares a file's measured size
 * and hash with the accepted fields. FloorAfterKept parses an earlier statement to get the release
 * minimum for the next check. No state is kept between calls.
 */
#include "integrity/statement.h"

#include <algorithm>

namespace kuvaro {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Shared by the parser and the formatters, so a changed keyword changes both; statements already
// signed under the old word would then no longer parse.
constexpr char kKeyField[] = "key";
constexpr char kNameField[] = "name";
constexpr char kSizeField[] = "size";
constexpr char kSha256Field[] = "sha256";
constexpr char kReleaseField[] = "release";
constexpr char kSignatureField[] = "signature";

// The range starts just past the blank (0x20) and ends before DEL (0x7f). Bytes from 0x80 up fail
// too, whether char is signed (they are negative) or not (they lie above '~').
constexpr char kFirstNameByte = '!';
constexpr char kLastNameByte = '~';

// Uppercase gives -1 like any other non-digit, so each byte value has one accepted spelling.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads one "keyword value\n" line at `at`; the value may not be empty and
// may not hold a blank, so a line cannot pass for two fields or for another.
bool ReadField(const std::string& text, std::size_t& at, const char* keyword, std::string& value) {
    const std::string expected = std::string(keyword) + ' ';
    // `at` must not exceed the text's size, or compare throws. It holds because `at` starts after
    // a matched header and then moves only past a line end that was found.
    if (text.compare(at, expected.size(), expected) != 0) return false;
    const std::size_t start = at + expected.size();
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos || end == start) return false;
    value.assign(text, start, end - start);
    if (value.find(' ') != std::string::npos) return false;
    // Moved only on success; `value` may already be overwritten when a blank in it causes the
    // refusal.
    at = end + 1;
    return true;
}

bool IsNameByte(char c) { return c >= kFirstNameByte && c <= kLastNameByte; }

}  // namespace

bool ParseDecimalField(const std::string& text, std::uint64_t& value) {
    // The largest accepted value, 999999999999999999, is below 2^63, so the multiplication below
    // cannot overflow.
    if (text.empty() || text.size() > kMaxDecimalDigits) return false;
    // "0" passes but "007" does not: each number has a single spelling.
    if (text.size() > 1 && text[0] == '0') return false;
    std::uint64_t parsed = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        parsed = parsed * 10 + static_cast<std::uint64_t>(c - '0');
    }
    value = parsed;
    return true;
}

bool ParseReleaseNumber(const std::string& text, std::uint64_t& release) {
    std::uint64_t value = 0;
    if (!ParseDecimalField(text, value) || value == 0) return false;
    release = value;
    return true;
}

const char* StatementFaultText(StatementFault fault) {
    switch (fault) {
    case StatementFault::kNone: return "valid";
    case StatementFault::kMissing: return "missing statement";
    case StatementFault::kMalformed: return "malformed statement";
    case StatementFault::kUnknownKey: return "unknown key";
    case StatementFault::kBadSignature: return "bad signature";
    case StatementFault::kWrongName: return "statement for another file";
    case StatementFault::kOlderRelease: return "older release";
    case StatementFault::kSizeMismatch: return "size mismatch";
    case StatementFault::kHashMismatch: return "hash mismatch";
    case StatementFault::kKeptUnreadable: return "kept statement unreadable";
    case StatementFault::kPastSignedSize: return "unpacked past the signed size";
    }
    return "unknown fault";
}

bool IsFaultOfPublishedFile(StatementFault fault) {
    // A kept statement that cannot be read says nothing of the published
    // one: it may read again once a scanner lets go of it.
    return fault != StatementFault::kNone && fault != StatementFault::kKeptUnreadable;
}

// The high nibble comes first: 0xa5 becomes "a5".
std::string ToHex(const std::uint8_t* bytes, std::size_t size) {
    std::string hex;
    hex.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        hex += kHexDigits[bytes[i] >> 4];
        hex += kHexDigits[bytes[i] & 0x0F];
    }
    return hex;
}

// Decodes in place, so on a bad digit the bytes before it are already written; ParseStatement
// therefore decodes into a local statement.
bool FromHex(const std::string& hex, std::uint8_t* bytes, std::size_t size) {
    if (hex.size() != 2 * size) return false;
    for (std::size_t i = 0; i < size; ++i) {
        const int high = HexValue(hex[2 * i]);
        const int low = HexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

bool ParseStatement(const std::string& text, Statement& statement) {
    if (text.size() > kMaxStatementBytes) return false;
    // The line end is part of the comparison, so version 1 does not match a text that says 10.
    const std::string header = std::string(kStatementTag) + ' ' + std::to_string(kStatementVersion) + '\n';
    if (text.compare(0, header.size(), header) != 0) return false;
    std::size_t at = header.size();

    Statement parsed;
    std::string value;
    if (!ReadField(text, at, kKeyField, value) || !FromHex(value, parsed.key.data(), parsed.key.size()))
        return false;
    // ReadField has already refused an empty name, which all_of would let through.
    if (!ReadField(text, at, kNameField, value) || value.size() > kMaxStatementNameBytes ||
        !std::all_of(value.begin(), value.end(), IsNameByte))
        return false;
    parsed.name = value;
    if (!ReadField(text, at, kSizeField, value) || !ParseDecimalField(value, parsed.size)) return false;
    if (!ReadField(text, at, kSha256Field, value) || !FromHex(value, parsed.sha256.data(), parsed.sha256.size()))
        return false;
    if (!ReadField(text, at, kReleaseField, value) || !ParseReleaseNumber(value, parsed.release))
        return false;
    // `at` now stands on the first byte of the signature line, so the signed prefix includes the
    // line end of the release field.
    parsed.signedBytes = at;
    if (!ReadField(text, at, kSignatureField, value) ||
        !FromHex(value, parsed.signature.data(), parsed.signature.size()))
        return false;
    if (at != text.size()) return false;
    statement = std::move(parsed);
    return true;
}

// Checks none of its arguments: a name with a blank or a release of 0 is written as given, and
// ParseStatement refuses the result.
std::string FormatStatementBody(const PublicKey& key, const std::string& name, std::uint64_t size,
                                const Sha256& sha256, std::uint64_t release) {
    std::string body = std::string(kStatementTag) + ' ' + std::to_string(kStatementVersion) + '\n';
    body += std::string(kKeyField) + ' ' + ToHex(key.data(), key.size()) + '\n';
    body += std::string(kNameField) + ' ' + name + '\n';
    body += std::string(kSizeField) + ' ' + std::to_string(size) + '\n';
    body += std::string(kSha256Field) + ' ' + ToHex(sha256.data(), sha256.size()) + '\n';
    body += std::string(kReleaseField) + ' ' + std::to_string(release) + '\n';
    return body;
}

// `body` must be the very bytes that were signed; after parsing, signedBytes equals its length.
std::string FormatSignedStatement(const std::string& body, const Signature& signature) {
    return body + kSignatureField + ' ' + ToHex(signature.data(), signature.size()) + '\n';
}

StatementFault CheckStatement(const std::string& text, const StatementExpectation& expected,
                              SignatureCheck verify, Statement& statement) {
    Statement parsed;
    if (!ParseStatement(text, parsed)) return StatementFault::kMalformed;
    // `keys` is null by default and must be set by the caller before this call.
    const std::vector<PublicKey>& keys = *expected.keys;
    if (std::find(keys.begin(), keys.end(), parsed.key) == keys.end()) return StatementFault::kUnknownKey;
    // Nothing below is believed before the signature is: a forged statement
    // must not even get to say which file it is about.
    if (!verify(parsed.key, text.substr(0, parsed.signedBytes), parsed.signature))
        return StatementFault::kBadSignature;
    if (parsed.name != expected.name) return StatementFault::kWrongName;
    // An equal release is the same publication fetched again (a repaired
    // installation, or a file re-published unchanged).
    if (parsed.release < expected.minimumRelease) return StatementFault::kOlderRelease;
    // The caller's statement is filled only here, so on a refusal it keeps what it held.
    statement = std::move(parsed);
    return StatementFault::kNone;
}

StatementFault CheckContent(const Statement& statement, std::uint64_t size, const Sha256& sha256) {
    if (size != statement.size) return StatementFault::kSizeMismatch;
    if (sha256 != statement.sha256) return StatementFault::kHashMismatch;
    return StatementFault::kNone;
}

KeptFloor FloorAfterKept(const std::string& kept, const std::vector<PublicKey>& keys, std::uint64_t floor,
                         std::uint64_t& minimum, std::uint64_t& keptRelease) {
    Statement statement;
    if (!ParseStatement(kept, statement)) return KeptFloor::kDamaged;
    // Set before the key is looked up, so the caller learns the release of a retired key's
    // statement too.
    keptRelease = statement.release;
    if (std::find(keys.begin(), keys.end(), statement.key) == keys.end()) {
        minimum = floor;
        return KeptFloor::kKeyRetired;
    }
    // With a kept release of 12, a floor of 9 gives 12 and a floor of 20 gives 20. Had the key
    // been retired, the floor of 9 would have stood alone.
    minimum = std::max(statement.release, floor);
    return KeptFloor::kSet;
}

}  // namespace kuvaro
