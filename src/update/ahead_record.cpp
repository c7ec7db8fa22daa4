#include "update/ahead_record.h"

#include <cstring>

#include "integrity/md5.h"
#include "layout/release_folder.h"
#include "update/resume_point.h"

namespace kuvaro {
namespace {

constexpr char kReleaseField[] = "release ";
constexpr char kSumField[] = "sum ";
constexpr std::size_t kNumberDigits = 8;
constexpr int kHexBase = 16;
constexpr int kDecimalBase = 10;
// A digest text: one word, and no longer than a digest text may be at all.
constexpr std::size_t kMaxWordBytes = 64;
constexpr std::size_t kMaxNameBytes = 260;
constexpr std::size_t kMaxAddressBytes = 2048;

struct StateName {
    AheadState state;
    const char* text;
};
constexpr StateName kStateNames[] = {
    {AheadState::kKept, "kept"},
    {AheadState::kCurrent, "current"},
    {AheadState::kRefused, "refused"},
    {AheadState::kUnpublished, "unpublished"}};

bool IsWord(const std::string& text, std::size_t limit) {
    if (text.empty() || text.size() > limit) return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
    return true;
}

std::string Hex8(std::uint32_t value) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(kNumberDigits, '0');
    for (std::size_t i = kNumberDigits; i-- > 0; value >>= 4) text[i] = kDigits[value & 0xF];
    return text;
}

// Exactly the digits the encoder writes: no sign, no blank, no leading
// zero in a decimal (one number, one text), lowercase hex of fixed width.
bool ReadHex8(const std::string& text, std::uint32_t& value) {
    if (text.size() != kNumberDigits) return false;
    value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else return false;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return true;
}

bool ReadDecimal(const std::string& text, std::uint64_t& value) {
    constexpr std::size_t kMaxDigits = 19;  // below 2^63 whatever the digits
    if (text.empty() || text.size() > kMaxDigits || (text.size() > 1 && text[0] == '0')) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * kDecimalBase + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// The words of one line split at single blanks; empty words refuse.
bool SplitWords(const std::string& line, std::vector<std::string>& words) {
    words.clear();
    std::size_t at = 0;
    for (;;) {
        const std::size_t blank = line.find(' ', at);
        words.push_back(line.substr(at, blank == std::string::npos ? std::string::npos : blank - at));
        if (words.back().empty()) return false;
        if (blank == std::string::npos) return true;
        at = blank + 1;
    }
}

bool StartsWith(const std::string& text, const char* prefix) { return text.compare(0, std::strlen(prefix), prefix) == 0; }

}  // namespace

std::string EncodeAheadRecord(const AheadRecord& record) {
    if (!IsWord(record.release, kMaxAddressBytes)) return std::string();
    std::string out = std::string(kAheadRecordMagic) + "\n" + kReleaseField + record.release + "\n";
    for (const AheadFile& file : record.files) {
        if (!IsWord(file.name, kMaxNameBytes) || !IsWord(file.digestText, kMaxWordBytes)) return std::string();
        for (const AheadFile& other : record.files)
            if (&other != &file && other.name == file.name) return std::string();
        const char* state = nullptr;
        for (const StateName& named : kStateNames)
            if (named.state == file.state) state = named.text;
        if (state == nullptr) return std::string();
        out += std::string(state) + " " + file.name + " " + file.digestText + " " + Hex8(file.kept) + " " +
               std::to_string(file.size) + "\n";
    }
    out += kSumField + Md5HexOf(out.data(), out.size()) + "\n";
    if (out.size() > kMaxAheadRecordBytes) return std::string();
    return out;
}

bool DecodeAheadRecord(const std::string& bytes, AheadRecord& record) {
    if (bytes.size() > kMaxAheadRecordBytes || bytes.empty() || bytes.back() != '\n') return false;
    // The sum is over every byte before its own line.
    const std::size_t sumAt = bytes.rfind('\n', bytes.size() - 2);
    if (sumAt == std::string::npos) return false;
    const std::string sumLine = bytes.substr(sumAt + 1, bytes.size() - sumAt - 2);
    const std::string body = bytes.substr(0, sumAt + 1);
    if (sumLine != kSumField + Md5HexOf(body.data(), body.size())) return false;

    AheadRecord read;
    std::size_t at = 0;
    int lineNumber = 0;
    std::vector<std::string> words;
    while (at < body.size()) {
        const std::size_t end = body.find('\n', at);
        const std::string line = body.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (lineNumber == 1) {
            if (line != kAheadRecordMagic) return false;
            continue;
        }
        if (lineNumber == 2) {
            if (!StartsWith(line, kReleaseField)) return false;
            read.release = line.substr(std::strlen(kReleaseField));
            if (!IsWord(read.release, kMaxAddressBytes)) return false;
            continue;
        }
        constexpr std::size_t kFileWords = 5;
        if (!SplitWords(line, words) || words.size() != kFileWords) return false;
        AheadFile file;
        bool known = false;
        for (const StateName& named : kStateNames)
            if (words[0] == named.text) {
                file.state = named.state;
                known = true;
            }
        file.name = words[1];
        file.digestText = words[2];
        if (!known || !IsWord(file.name, kMaxNameBytes) || !IsWord(file.digestText, kMaxWordBytes) ||
            !ReadHex8(words[3], file.kept) || !ReadDecimal(words[4], file.size) ||
            FindAheadFile(read, file.name) != nullptr)
            return false;
        read.files.push_back(file);
    }
    if (lineNumber < 2) return false;
    record = read;
    return true;
}

const AheadFile* FindAheadFile(const AheadRecord& record, const std::string& name) {
    for (const AheadFile& file : record.files)
        if (file.name == name) return &file;
    return nullptr;
}

KeptAtStart JudgeKeptAtStart(const std::string& keptRelease, const std::string& liveAddress) {
    if (liveAddress.empty()) return KeptAtStart::kKeep;
    if (liveAddress == keptRelease) return KeptAtStart::kSwitch;
    std::string keptParent, liveParent;
    std::uint64_t kept = 0, live = 0;
    if (!SplitReleaseAddress(keptRelease, keptParent, kept)) return KeptAtStart::kDrop;
    if (SplitReleaseAddress(liveAddress, liveParent, live) && liveParent == keptParent && live >= kept)
        return KeptAtStart::kDrop;
    return KeptAtStart::kKeep;
}

KeptAfterPointer JudgeKeptAfterPointer(const std::string& keptRelease, PointerAnswer answer,
                                       const std::string& stagedAddress) {
    switch (answer) {
    case PointerAnswer::kNames:
        return stagedAddress == keptRelease ? KeptAfterPointer::kGoOn : KeptAfterPointer::kDrop;
    case PointerAnswer::kWithdrawn:
        return KeptAfterPointer::kDrop;
    case PointerAnswer::kUnknown:
        break;
    }
    return KeptAfterPointer::kKeep;
}

bool AheadComplete(const AheadRecord& record, const std::vector<std::string>& wanted) {
    for (const std::string& name : wanted)
        if (FindAheadFile(record, name) == nullptr) return false;
    return true;
}

std::uint32_t AheadRecordNumber() { return ResumePointNumber(kAheadRecordKey); }

std::string AheadPointName(const std::string& name) { return kAheadPointPrefix + name; }

}  // namespace kuvaro
