// Bytes from the wire or from the program's own Shift_JIS texts turned into
// the system's wide characters. The byte-string calls would read them
// through the system code page, which is Shift_JIS only on a Japanese
// Windows; everywhere else the player would see garbage.
#pragma once

#include <string>

#include <windows.h>

namespace kuvaro {

// Code page 932: the code page of every fixed Japanese text and of a
// server's message.
constexpr UINT kShiftJisCodePage = 932;

// `bytes` read in `codePage`; a byte sequence the code page has no character
// for becomes the system's replacement character, never a cut text.
std::wstring WideFromCodePage(const std::string& bytes, UINT codePage);

}  // namespace kuvaro
