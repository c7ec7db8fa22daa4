/*
 * Finds out which encoding a message is in and turns it into the code page 932 bytes that
 * launchers show. Two scanners walk the bytes a character at a time and return the offset of the
 * first break; FormOfMessage chooses a form from their answers, and ToPlayersCodePage then keeps,
 * converts or rejects the message. A conversion is tried on the whole text first, and only if that
 * fails is the text walked again to name the character at fault. No state is kept between calls.
 */
#include "publish/message_text.h"

#include <cstdio>
#include <stdexcept>

#include "publish/code_page_932.h"

namespace kuvaro::publish {
namespace {

constexpr unsigned char kFirstNonAscii = 0x80;
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kFirstSurrogate = 0xD800;
constexpr char32_t kLastSurrogate = 0xDFFF;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkBytes = sizeof(kByteOrderMark) - 1;

unsigned char ByteAt(const std::string& bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

bool InRange(unsigned char byte, unsigned char first, unsigned char last) { return byte >= first && byte <= last; }

// The bytes a UTF-8 character takes, by its first byte, with the value bits
// of that byte and the least code point that may use so many (anything less
// is an overlong form). 0xC0, 0xC1 and 0xF5 up start only overlong or
// too-large forms.
struct Utf8Lead {
    std::size_t length;
    unsigned char valueMask;
    char32_t minimum;
};

// Bytes 0x80 to 0xBF, which can only continue a character, end in false too, so a stray one counts
// as a break.
bool Utf8LeadOf(unsigned char byte, Utf8Lead& lead) {
    if (byte < kFirstNonAscii) lead = {1, 0x7F, 0};
    else if (InRange(byte, 0xC2, 0xDF)) lead = {2, 0x1F, 0x80};
    else if (InRange(byte, 0xE0, 0xEF)) lead = {3, 0x0F, 0x800};
    else if (InRange(byte, 0xF0, 0xF4)) lead = {4, 0x07, 0x10000};
    else return false;
    return true;
}

constexpr unsigned char kContinuationMask = 0xC0;
constexpr unsigned char kContinuationTag = 0x80;
constexpr unsigned char kContinuationValueMask = 0x3F;
constexpr int kContinuationValueBits = 6;

// The length of the UTF-8 character that starts at `at`, with its code
// point; 0 when no valid one starts there.
std::size_t Utf8CharacterAt(const std::string& bytes, std::size_t at, char32_t& character) {
    Utf8Lead lead{};
    // Callers keep `at` below the size, so the subtraction cannot wrap. A character cut off by the
    // end of the text is invalid from its first byte.
    if (!Utf8LeadOf(ByteAt(bytes, at), lead) || bytes.size() - at < lead.length) return 0;
    char32_t value = ByteAt(bytes, at) & lead.valueMask;
    for (std::size_t i = 1; i < lead.length; ++i) {
        const unsigned char byte = ByteAt(bytes, at + i);
        if ((byte & kContinuationMask) != kContinuationTag) return 0;
        // Each further byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC.
        value = (value << kContinuationValueBits) | (byte & kContinuationValueMask);
    }
    // Bytes can be well formed and still give a forbidden value: E0 80 80 gives 0, below the
    // minimum 0x800; ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (value < lead.minimum || value > kMaxCodePoint || (value >= kFirstSurrogate && value <= kLastSurrogate))
        return 0;
    character = value;
    return lead.length;
}

bool IsShiftJisSingle(unsigned char byte) { return byte < kFirstNonAscii || InRange(byte, 0xA1, 0xDF); }
bool IsShiftJisLead(unsigned char byte) { return InRange(byte, 0x81, 0x9F) || InRange(byte, 0xE0, 0xFC); }
// Trail bytes overlap both ASCII and the lead bytes (0x5C may be half of a pair), so a text can
// only be framed by walking it from its start.
bool IsShiftJisTrail(unsigned char byte) { return InRange(byte, 0x40, 0x7E) || InRange(byte, 0x80, 0xFC); }

bool IsAscii(const std::string& bytes) {
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= kFirstNonAscii) return false;
    return true;
}

// The first character of `text` (from `start` on) without a code page 932
// form, found one character at a time once the whole text has failed.
bool FindUnheldCharacter(const std::string& text, std::size_t start, PlayersMessage& result) {
    std::string ignored;
    for (std::size_t at = start; at < text.size();) {
        char32_t character = 0;
        const std::size_t length = Utf8CharacterAt(text, at, character);
        // ToPlayersCodePage passes only text already found to be UTF-8; without this exit, a
        // length of 0 would keep the loop at the same place forever.
        if (length == 0) return false;
        if (character >= kFirstNonAscii && !EncodeCodePage932(text.substr(at, length), ignored)) {
            result.outcome = PlayersMessage::Outcome::kUnheld;
            result.codePoint = character;
            result.character = text.substr(at, length);
            // Counted from the start of the text, byte-order mark included: a character right
            // after the mark is at offset 3.
            result.offset = at;
            return true;
        }
        at += length;
    }
    return false;
}

}  // namespace

std::size_t Utf8BreakOffset(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        char32_t character = 0;
        const std::size_t length = Utf8CharacterAt(bytes, at, character);
        if (length == 0) return at;
        at += length;
    }
    return std::string::npos;
}

// A lead byte without a valid trail byte is itself the break: 82 A0 83 gives 2, since 83 has
// nothing after it.
std::size_t ShiftJisBreakOffset(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const unsigned char byte = ByteAt(bytes, at);
        if (IsShiftJisSingle(byte)) {
            ++at;
        } else if (IsShiftJisLead(byte) && at + 1 < bytes.size() && IsShiftJisTrail(ByteAt(bytes, at + 1))) {
            at += 2;
        } else {
            return at;
        }
    }
    return std::string::npos;
}

MessageForm FormOfMessage(const std::string& bytes) {
    // Must come first, because pure ASCII passes both scans below as well. An empty message ends
    // here too.
    if (IsAscii(bytes)) return MessageForm::kAscii;
    if (Utf8BreakOffset(bytes) == std::string::npos) return MessageForm::kUtf8;
    if (ShiftJisBreakOffset(bytes) == std::string::npos) return MessageForm::kShiftJis;
    return MessageForm::kNeither;
}

PlayersMessage ToPlayersCodePage(const std::string& message) {
    PlayersMessage result;
    switch (FormOfMessage(message)) {
        case MessageForm::kAscii:
        case MessageForm::kShiftJis:
            result.bytes = message;
            return result;
        case MessageForm::kNeither:
            result.outcome = PlayersMessage::Outcome::kGarbled;
            result.utf8Break = Utf8BreakOffset(message);
            result.shiftJisBreak = ShiftJisBreakOffset(message);
            return result;
        case MessageForm::kUtf8:
            break;
    }
    // A message shorter than the mark compares unequal, so `start` never lies beyond the end of
    // the message.
    const std::size_t start = message.compare(0, kByteOrderMarkBytes, kByteOrderMark) == 0 ? kByteOrderMarkBytes : 0;
    if (EncodeCodePage932(message.substr(start), result.bytes)) {
        result.outcome = PlayersMessage::Outcome::kConverted;
        return result;
    }
    // Drops whatever the failed conversion may have left, so that a kUnheld result carries no
    // bytes to publish.
    result.bytes.clear();
    if (!FindUnheldCharacter(message, start, result))
        throw std::runtime_error("the message does not convert to code page 932, yet each of its characters does");
    return result;
}

std::string CodePointName(char32_t character) {
    // The sample text has room for eight digits, the most a 32-bit value needs, and sizeof counts
    // the closing zero. Short values are padded: 0xA5 becomes U+00A5.
    char name[sizeof "U+FFFFFFFF"];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(character));
    return name;
}

}  // namespace kuvaro::publish
