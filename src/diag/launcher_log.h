// The player's own log, for support: launcher.log beside the application
// folder (%LOCALAPPDATA%\Q-ORB\kuvaro\launcher.log). Each run's first line
// names the launcher's version, the Windows version and the code page; every
// trace follows as it is made, each line with the local time. At kLogCapBytes
// the log becomes launcher.old.log, the one older generation kept, and a new
// one starts. No failure here reaches a caller: what cannot be written is
// left out, and the thread's last error is as it was.
#pragma once

#include <cstddef>

namespace kuvaro {

// Finds local application data (never making it) and makes `folderChain`
// under it (the folders the launcher makes anyway), then appends
// the run's first line. Called once, at start-up, by the launcher that goes
// on to work, before any other thread exists. Until then nothing is written:
// a program that never calls it, such as a test, has no log.
void StartLauncherLog(const char* launcherVersion, const wchar_t* const* folderChain, std::size_t folderCount);

// Appends one line: the local time, then `length` bytes of `text` as they
// are. Called by Trace under its lock, so lines never interleave; it never
// traces.
void AppendToLauncherLog(const char* text, std::size_t length);

}  // namespace kuvaro
