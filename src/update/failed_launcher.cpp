#include "update/failed_launcher.h"

namespace kuvaro {
namespace {

constexpr std::size_t kDigestTextLength = 32;
constexpr char kCountSeparator = ' ';

// As the launcher computes digest texts: lower case only.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// One decimal digit is all a count up to the bound takes; a longer count,
// a zero or a leading zero is none this launcher wrote.
static_assert(kTakeOverTries < 10, "the count is read as one digit");

}  // namespace

bool ParseFailedRecord(const std::string& text, FailedLauncher& record) {
    if (text.size() < kDigestTextLength) return false;
    for (std::size_t i = 0; i < kDigestTextLength; ++i)
        if (!IsHexDigit(text[i])) return false;
    FailedLauncher parsed;
    parsed.digest = text.substr(0, kDigestTextLength);
    if (text.size() != kDigestTextLength) {
        if (text.size() != kDigestTextLength + 2 || text[kDigestTextLength] != kCountSeparator) return false;
        const char count = text[kDigestTextLength + 1];
        if (count < '1' || count > '9') return false;
        parsed.tries = static_cast<std::uint32_t>(count - '0');
        if (parsed.tries > kTakeOverTries) return false;
    }
    record = parsed;
    return true;
}

std::string FormatFailedRecord(const FailedLauncher& record) {
    if (record.tries == 0) return record.digest;
    return record.digest + kCountSeparator + std::to_string(record.tries);
}

bool IsRemembered(const FailedLauncher& record) { return record.tries == 0 || record.tries >= kTakeOverTries; }

RecordVerdict JudgeFailedRecord(const std::string& text, const std::string& publishedDigest) {
    FailedLauncher record;
    if (!ParseFailedRecord(text, record) || record.digest != publishedDigest) return RecordVerdict::kDrop;
    return IsRemembered(record) ? RecordVerdict::kRefuse : RecordVerdict::kTryAgain;
}

FailedLauncher NextFailedRecord(const std::string& text, const std::string& digest, LauncherFault fault) {
    FailedLauncher next;
    next.digest = digest;
    if (fault == LauncherFault::kRefused) return next;
    FailedLauncher found;
    if (!ParseFailedRecord(text, found) || found.digest != digest) {
        next.tries = 1;
        return next;
    }
    // A launcher remembered for good stays so; one that counted starts goes
    // on counting from where it was.
    if (found.tries == 0) return found;
    next.tries = found.tries < kTakeOverTries ? found.tries + 1 : kTakeOverTries;
    return next;
}

}  // namespace kuvaro
