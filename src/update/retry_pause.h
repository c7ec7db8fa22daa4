// The pause the update sequence makes between two attempts at a request.
// Every program that links the update sequence links one retry pause object
// (kuvaro_retry_pause_object) defining it: kRetryPauseMs in the shipped
// launcher; a shorter one only in test launchers that would otherwise wait
// out the full pause on every retry they provoke.
#pragma once

#include <cstdint>

namespace kuvaro {

std::uint32_t RetryPauseMs();

}  // namespace kuvaro
