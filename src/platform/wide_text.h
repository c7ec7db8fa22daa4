// Bytes from the wire or from the program's own Shift_JIS texts turned into
// the system's wide characters, and shown that way. The byte-string calls
// would read them through the system code page, which is Shift_JIS only on a
// Japanese Windows; everywhere else the player would see garbage.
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

// A message box whose text is bytes in `textCodePage` and whose caption is
// Shift_JIS (ASCII being a part of it), shown through the wide-character call.
int ShowBoxInCodePage(HWND owner, const std::string& text, UINT textCodePage, const char* caption, UINT flags);

// The same for a text in Shift_JIS, the code page of every fixed text.
int ShowShiftJisBox(HWND owner, const std::string& text, const char* caption, UINT flags);

}  // namespace kuvaro
