// The launcher's own update: its program file treated as one more published
// file, fetched and checked like the others, then handed the work over to.
#pragma once

#include "update/handover.h"
#include "update/refresh_file.h"

namespace kuvaro {

// Whether this launcher was built to keep itself current (the
// KUVARO_SELF_UPDATE build setting). Defined once per launcher program, by
// an object library (kuvaro_self_update_object in CMake).
bool SelfUpdateBuilt();

enum class SelfUpdateOutcome {
    kGoOn,        // current, not offered, not possible or refused: the program files come next
    kHandedOver,  // a new launcher has taken over; this one ends without starting the client
};

// Compares this launcher's own file with the published kuvaro-launcher.exe
// and, when they differ, fetches and checks the new one into a staging file
// beside it and hands the work over to it. `programFiles` is the run of the
// program files: the same base address, keys, window and cancellation. A
// launcher that received a handover completes it instead and never
// replaces itself twice in one start. Every failure is traced and leaves
// the running launcher to go on: it is a working launcher all the same. A
// new launcher that could not take over is remembered beside this one
// (kuvaro-launcher.exe.failed, its digest text) and not fetched again while
// the published digest is that one.
SelfUpdateOutcome UpdateLauncher(const RefreshRun& programFiles, const Handover* handover);

}  // namespace kuvaro
