// The message for the players as kuvaro-publish writes it: in Shift_JIS
// (code page 932), which every launcher reads, those of earlier releases on
// players' machines included. One rule decides what kuvaro-publish writes and
// what its check calls sound; the byte frames are the launcher's own
// (layout/message_text.h).
#pragma once

#include <cstddef>
#include <string>

namespace kuvaro::tools {

enum class MessageForm {
    kAscii,     // bytes below 0x80 only: the same text on every system
    kUtf8,      // UTF-8 with other bytes: text that must be converted
    kShiftJis,  // not UTF-8, and framed as Shift_JIS: shown as written
    kNeither,   // garbage on every launcher
};

// UTF-8 is tried first, as the launcher reads a message: a text that happens
// to be framed as Shift_JIS too is far more likely typed in UTF-8 than
// written that way.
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

}  // namespace kuvaro::tools
