// Moving a checked new file over the one in use. A virus scanner or a search
// indexer often holds a file open for a moment right after it changed, and
// a move over a held file fails: that is worth waiting for, where a full
// disk or a missing folder is not.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "update/wait_while_running.h"

namespace kuvaro {

// How long a target held by another program is waited for, and how often
// the move is tried meanwhile.
constexpr std::uint32_t kReplaceRetryLimitMs = 10000;
constexpr std::uint32_t kReplaceRetryIntervalMs = 250;

// Whether a failed move over an existing target failed because another
// program holds that target: a sharing or lock violation, or access denied
// (what a file open for execution or mapped by another process gives).
bool IsTargetInUse(std::uint32_t error);

// Whether a write failed for want of room.
bool IsDiskFull(std::uint32_t error);

// Moves `source` over `target` (replacing it, written through before the
// call returns), trying again while another program holds the target, for up
// to kReplaceRetryLimitMs on `clock` and only while `running` is set.
// Returns 0 or the system's error of the last attempt.
std::uint32_t MoveIntoPlace(const wchar_t* source, const wchar_t* target, const std::atomic<bool>* running,
                            const WaitClock& clock);

// The same on the system's clock.
std::uint32_t MoveIntoPlace(const wchar_t* source, const wchar_t* target, const std::atomic<bool>* running);

// Writes `bytes` as the whole of the file at `path` (made, or emptied
// first) and through to the disk, for a small file that is then moved into
// place. Returns 0, or the system's error: ERROR_DISK_FULL for a write cut
// short. On failure the file stays, for the caller to remove.
std::uint32_t WriteWholeFile(const wchar_t* path, const std::string& bytes);

}  // namespace kuvaro
