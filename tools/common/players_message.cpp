/*
 * Sorts a message by its bytes and turns it into what is published: ASCII and Shift_JIS pass
 * through unchanged, UTF-8 is encoded to code page 932, and the rest is reported with the offsets
 * where each reading breaks. The whole text is encoded in one go; only when that fails does a
 * second pass, one call per character, look for the one to blame.
 */
#include "common/players_message.h"

#include <cstdio>
#include <stdexcept>

#include "layout/message_text.h"
#include "common/code_page_932.h"

namespace kuvaro::tools {
namespace {

constexpr unsigned char kFirstNonAscii = 0x80;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
// Less the terminating zero, which leaves 3 bytes.
constexpr std::size_t kByteOrderMarkBytes = sizeof(kByteOrderMark) - 1;

constexpr unsigned char kContinuationValueMask = 0x3F;
constexpr int kContinuationValueBits = 6;
// The value bits a lead byte keeps, by the length of its sequence.
constexpr unsigned char kLeadValueMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};

// The length of the character that starts at `at` in `text`, which is
// well-formed UTF-8, with its code point.
std::size_t Utf8CharacterAt(const std::string& text, std::size_t at, char32_t& character) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // For E2 82 AC ("€") the length is 3 and the lead keeps 0x2; the two bytes after it make that
    // 0x82 and then 0x20AC.
    char32_t value = lead & kLeadValueMask[length];
    for (std::size_t i = 1; i < length; ++i)
        value = (value << kContinuationValueBits) | (static_cast<unsigned char>(text[at + i]) & kContinuationValueMask);
    character = value;
    return length;
}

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
        // ASCII is passed over without a conversion call; for the others only the yes or no
        // counts, not the encoded bytes.
        if (character >= kFirstNonAscii && !EncodeCodePage932(text.substr(at, length), ignored)) {
            result.outcome = PlayersMessage::Outcome::kUnheld;
            result.codePoint = character;
            result.character = text.substr(at, length);
            result.offset = at;
            return true;
        }
        at += length;
    }
    return false;
}

}  // namespace

MessageForm FormOfMessage(const std::string& bytes) {
    if (MessageEncodingOf(bytes) == MessageEncoding::kUtf8) return MessageForm::kUtf8;
    if (IsAscii(bytes)) return MessageForm::kAscii;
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
    // The mark is skipped rather than cut from `message`, so a reported offset still counts from
    // the first byte given: an unheld character right after the mark is at 3.
    const std::size_t start = message.compare(0, kByteOrderMarkBytes, kByteOrderMark) == 0 ? kByteOrderMarkBytes : 0;
    if (EncodeCodePage932(message.substr(start), result.bytes)) {
        result.outcome = PlayersMessage::Outcome::kConverted;
        return result;
    }
    // A failed encoding leaves these bytes unspecified, so they must not reach the caller.
    result.bytes.clear();
    if (!FindUnheldCharacter(message, start, result))
        throw std::runtime_error("the message does not convert to code page 932, yet each of its characters does");
    return result;
}

std::string CodePointName(char32_t character) {
    // sizeof counts the terminating zero too, so the eight hexadecimal digits of a full 32-bit
    // value fit. A short value is padded: 0xA5 gives "U+00A5".
    char name[sizeof "U+FFFFFFFF"];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(character));
    return name;
}

}  // namespace kuvaro::tools
