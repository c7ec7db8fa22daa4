// How the bytes of a message for the players are to be read. Launchers show
// a message as Shift_JIS, the code page the service has always published in;
// a text that is valid UTF-8 and not plain ASCII was written by a tool or an
// editor that speaks UTF-8, and reading it as Shift_JIS would show garbage.
// Pure byte rules, no I/O.
#pragma once

#include <string>

namespace kuvaro {

enum class MessageEncoding {
    kShiftJis,  // also plain ASCII, which both encodings read alike
    kUtf8,
};

// Whether `bytes` is well-formed UTF-8: shortest forms only, no surrogates,
// nothing above U+10FFFF.
bool IsValidUtf8(const std::string& bytes);

// kUtf8 for valid UTF-8 with at least one byte above 0x7F, else kShiftJis.
MessageEncoding MessageEncodingOf(const std::string& bytes);

}  // namespace kuvaro
