// The lines of the player's log (diag/launcher_log.h) and when it rolls
// over. Pure functions over values: no clock, no file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kuvaro {

// The current log never grows past this; a line that would take it past
// starts a new one, and the old one becomes the one older generation.
constexpr std::uint64_t kLogCapBytes = 256 * 1024;

// "YYYY-MM-DD hh:mm:ss.mmm ": each field in its fixed number of digits.
constexpr std::size_t kLogStampBytes = 24;
// The longest text a line holds: a trace's longest.
constexpr std::size_t kLogTextMaxBytes = 1023;
// The stamp, the text and CRLF.
constexpr std::size_t kLogLineMaxBytes = kLogStampBytes + kLogTextMaxBytes + 2;

// A local time, as the system's clock gives it.
struct LogTime {
    unsigned year, month, day, hour, minute, second, millisecond;
};

// Writes the stamp of `time`, the `length` bytes of `text` as they are (cut
// at kLogTextMaxBytes), and CRLF into `out` (kLogLineMaxBytes); returns the
// line's length. Line ends (CR, LF) at the text's end are left out, so a
// text that ends in "\r\n" still ends its line once.
std::size_t FormatLogLine(const LogTime& time, const char* text, std::size_t length, char* out);

// The text of a run's first line: "Kuvaro Launcher 1.0, Windows 6.1.7601,
// code page 932".
std::string RunHeaderText(const char* launcherVersion, unsigned windowsMajor, unsigned windowsMinor,
                          unsigned windowsBuild, unsigned codePage);

// Whether a log of `logBytes` must roll over before a line of `lineBytes` is
// appended, so that it stays within `capBytes`. An empty log never does: a
// line alone longer than the cap still goes in.
bool LogNeedsRollOver(std::uint64_t logBytes, std::size_t lineBytes, std::uint64_t capBytes = kLogCapBytes);

}  // namespace kuvaro
