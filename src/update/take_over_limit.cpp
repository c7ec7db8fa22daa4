#include "update/handover.h"

namespace kuvaro {
namespace {

#ifdef KUVARO_TAKE_OVER_LIMIT_MS
constexpr std::uint32_t kLimitMs = KUVARO_TAKE_OVER_LIMIT_MS;
// A test limit still has to leave a good new launcher time to take over
// under a loaded machine; it only spares the tests that wait it out.
static_assert(kLimitMs > 0 && kLimitMs < kTakeOverLimitMs,
              "a test launcher's take-over limit is shorter than the real one");
#else
constexpr std::uint32_t kLimitMs = kTakeOverLimitMs;
#endif

}  // namespace

std::uint32_t TakeOverLimitMs() { return kLimitMs; }

}  // namespace kuvaro
