// How the bytes of a message for the players are to be read. Launchers show
// a message as Shift_JIS, the code page the service has always published in;
// a text that is valid UTF-8 and not plain ASCII was written by a tool or an
// editor that speaks UTF-8, and reading it as Shift_JIS would show garbage.
// Pure byte rules, no I/O.
#pragma once

#include <cstddef>
#include <string>

namespace kuvaro {

enum class MessageEncoding {
    kShiftJis,  // also plain ASCII, which both encodings read alike
    kUtf8,
};

// The offset of the first byte of the first sequence that is not
// well-formed UTF-8 (shortest forms only, no surrogates, nothing above
// U+10FFFF); std::string::npos when there is none.
std::size_t Utf8BreakOffset(const std::string& bytes);

// Whether `bytes` is well-formed UTF-8 throughout.
bool IsValidUtf8(const std::string& bytes);

// The same as Utf8BreakOffset for Shift_JIS as code page 932 frames it:
// single bytes 0x00-0x7F and 0xA1-0xDF, or a lead byte 0x81-0x9F or
// 0xE0-0xFC followed by a trail byte 0x40-0x7E or 0x80-0xFC. Only the frame
// is judged, not whether a pair names an assigned character.
std::size_t ShiftJisBreakOffset(const std::string& bytes);

// kUtf8 for valid UTF-8 with at least one byte above 0x7F, else kShiftJis.
MessageEncoding MessageEncodingOf(const std::string& bytes);

}  // namespace kuvaro
