// The message boxes the player sees, shown through the wide-character call
// so that a Shift_JIS or UTF-8 text reads the same on any system code page.
// Their texts are in texts.h.
#pragma once

#include <string>

#include <windows.h>

namespace kuvaro {

// A message box whose text is bytes in `textCodePage` and whose caption is
// Shift_JIS (ASCII being a part of it), shown through the wide-character call.
int ShowBoxInCodePage(HWND owner, const std::string& text, UINT textCodePage, const char* caption, UINT flags);

// The same for a text in Shift_JIS, the code page of every fixed text.
int ShowShiftJisBox(HWND owner, const std::string& text, const char* caption, UINT flags);

}  // namespace kuvaro
