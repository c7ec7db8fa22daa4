// Texts the player sees, byte for byte.
#pragma once

namespace kuvaro {

constexpr char kWindowTitle[] = "Kuvaro / UPDATING ...";

}  // namespace kuvaro
