// Exit codes of the launcher process. 0 and the box result are the
// program's own; the others mark the fatal start-up errors, each shown in a
// box first, so that a script starting the launcher can tell them apart.
#pragma once

namespace kuvaro {

constexpr int kExitNormal = 0;              // a normal run, or another instance found
// (the "Create WC__UPDATE failed" box's result, IDOK = 1, when the window cannot be made)
constexpr int kExitNoAppDataFolder = 2;     // "CSIDL_LOCAL_APPDATA failed"
constexpr int kExitPathTooLong = 3;         // an application path does not fit its buffer
constexpr int kExitNoTemporaryFile = 4;     // "GetTempPath failed" / "GetTempFileName failed"
// A launcher handed the run by its predecessor whose window was closed
// before it had taken over: the predecessor tells this end from a failure.
constexpr int kExitClosedBeforeTakingOver = 5;

}  // namespace kuvaro
