// Texts the player sees, byte for byte.
#pragma once

namespace kuvaro {

// The updater window's title, also the caption of most message boxes.
constexpr char kWindowTitle[] = "Kuvaro / UPDATING ...";

// "※このエラーが出る場合にはコンピュータの再起動が必要な場合があります" in Shift_JIS,
// the code page every fixed text of the boxes is kept in; the box converts
// it explicitly, so it reads right whatever the system code page. The last
// line of every box about a failure.
constexpr char kRestartAdvice[] =
    "\x81\xA6\x82\xB1\x82\xCC\x83\x47\x83\x89\x81\x5B\x82\xAA\x8F\x6F\x82\xE9\x8F\xEA\x8D\x87\x82\xC9"
    "\x82\xCD\x83\x52\x83\x93\x83\x73\x83\x85\x81\x5B\x83\x5E\x82\xCC\x8D\xC4\x8B\x4E\x93\xAE\x82\xAA"
    "\x95\x4B\x97\x76\x82\xC8\x8F\xEA\x8D\x87\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB7";

}  // namespace kuvaro
