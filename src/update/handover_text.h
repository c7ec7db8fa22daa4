// What a launcher that has just fetched a newer copy of itself tells that
// copy when it starts it: which inherited handles are the single-instance
// lock, the old process and the event to set once the new one has taken
// over, and the file name the new copy is to take. Carried in one
// environment variable, so the command line stays the player's own. Pure
// text rules, no I/O.
#pragma once

#include <cstdint>
#include <string>

namespace kuvaro {

constexpr wchar_t kHandoverVariable[] = L"KUVARO_HANDOVER";

struct HandoverText {
    std::uint64_t lock = 0;           // the single-instance lock, inherited
    std::uint64_t predecessor = 0;    // the old process, inherited for its end
    std::uint64_t predecessorId = 0;  // its process id, which the handle must be of
    std::uint64_t ready = 0;          // set by the new launcher once it has taken over the run
    std::wstring targetName;          // the file in the new launcher's own folder it renames itself to
};

// "lock;predecessor;predecessorId;ready;name", numbers in decimal.
std::wstring FormatHandover(const HandoverText& handover);

// The reverse, strictly: three non-zero decimal handle values and a non-zero
// process id, each fitting in 32 bits (handles are 32-bit values even in
// 64-bit processes), and a plain file name, never a path or a name the file
// system would read as another file. Anything else is not a handover, and a
// launcher started with it starts as if nothing had been handed over.
bool ParseHandover(const std::wstring& text, HandoverText& handover);

}  // namespace kuvaro
