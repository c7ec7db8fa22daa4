#pragma once
#include <atomic>
#include <cstdint>
namespace kuvaro {
void WaitWhileRunning(std::uint32_t limitMs, const std::atomic<bool>* flag);
}
