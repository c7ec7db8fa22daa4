// Texts the player sees, byte for byte.
#pragma once

namespace kuvaro {

// The updater window's title, also the caption of most message boxes.
constexpr char kWindowTitle[] = "Kuvaro / UPDATING ...";

}  // namespace kuvaro
