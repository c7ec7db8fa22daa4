#include "update/retry_pause.h"

#include "update/wait_while_running.h"

namespace kuvaro {
namespace {

#ifdef KUVARO_RETRY_PAUSE_MS
constexpr std::uint32_t kPauseMs = KUVARO_RETRY_PAUSE_MS;
// A test pause still has to be a pause: the window shows, the player can
// close it, and the server sees the attempts apart.
static_assert(kPauseMs > 0 && kPauseMs < kRetryPauseMs, "a test launcher's pause is shorter than the real one");
#else
constexpr std::uint32_t kPauseMs = kRetryPauseMs;
#endif

}  // namespace

std::uint32_t RetryPauseMs() { return kPauseMs; }

}  // namespace kuvaro
