// Code page 932, the Windows form of Shift_JIS in which every launcher can
// show the server's message, through the platform's own converter: glibc's
// iconv natively, the Win32 conversion calls in the Windows build.
#pragma once

#include <string>

namespace kuvaro::tools {

// Encodes `utf8`, which must be valid UTF-8, into `cp932`. False when any
// character has no code page 932 form of its own: a "best fit" (0x5C for
// "¥", 0x8160 for "〜") reads back on the players' systems as another
// character, so it counts as missing too. `cp932` is unspecified then.
// Throws std::runtime_error when the converter itself is missing or fails.
bool EncodeCodePage932(const std::string& utf8, std::string& cp932);

// Decodes `cp932` into UTF-8, for showing a published message to the
// operator as the players read it. False when the bytes are no code page
// 932 text; `utf8` is unspecified then. Throws std::runtime_error when the
// converter itself is missing or fails.
bool DecodeCodePage932(const std::string& cp932, std::string& utf8);

}  // namespace kuvaro::tools
