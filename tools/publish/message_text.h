// The message for the players as every launcher shows it: its bytes read
// through code page 932 (Shift_JIS), whatever the player's system. One rule
// decides what kuvaro-publish writes and what its check calls sound.
#pragma once

#include <cstddef>
#include <string>

namespace kuvaro::publish {

// The offset of the first byte of the first character that is not UTF-8
// (overlong forms, surrogates and code points above U+10FFFF included);
// std::string::npos when every byte is part of a UTF-8 character.
std::size_t Utf8BreakOffset(const std::string& bytes);

// The same for Shift_JIS as code page 932 frames it: single bytes 0x00-0x7F
// and 0xA1-0xDF, or a lead byte 0x81-0x9F or 0xE0-0xFC followed by a trail
// byte 0x40-0x7E or 0x80-0xFC. Only the frame is judged, not whether a pair
// names an assigned character.
std::size_t ShiftJisBreakOffset(const std::string& bytes);

enum class MessageForm {
    kAscii,     // bytes below 0x80 only: the same text on every system
    kUtf8,      // UTF-8 with other bytes: text that must be converted
    kShiftJis,  // not UTF-8, and framed as Shift_JIS: shown as written
    kNeither,   // garbage on every launcher
};

// UTF-8 is tried first: a text of any length that happens to be framed as
// Shift_JIS too is far more likely typed in UTF-8 than written that way.
MessageForm FormOfMessage(const std::string& bytes);

struct PlayersMessage {
    enum class Outcome {
        kKept,       // ASCII or Shift_JIS: `bytes` is the message as given
        kConverted,  // UTF-8: `bytes` is its code page 932 form
        kUnheld,     // UTF-8 with a character code page 932 lacks: `codePoint`, at `offset`
        kGarbled,    // neither form: `utf8Break` and `shiftJisBreak` say where each ends
    };
    Outcome outcome = Outcome::kKept;
    std::string bytes;
    char32_t codePoint = 0;
    std::string character;  // kUnheld: the character's own UTF-8 bytes
    std::size_t offset = 0;
    std::size_t utf8Break = 0;
    std::size_t shiftJisBreak = 0;
};

// The bytes to publish for `message`. A UTF-8 byte-order mark at the start
// is dropped before converting: it marks the file's form and is no part of
// the text.
PlayersMessage ToPlayersCodePage(const std::string& message);

// "U+20AC" for 0x20AC: at least four hexadecimal digits, in upper case.
std::string CodePointName(char32_t character);

}  // namespace kuvaro::publish
