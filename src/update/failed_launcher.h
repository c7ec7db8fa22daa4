// The record beside the launcher of a new launcher that could not take over
// (kuvaro-launcher.exe.failed), and what a start makes of it. A launcher
// that the system refuses to start for a reason that lasts is remembered at
// once; one that may have failed only this time (it did not take over in
// time behind a slow proxy, its start was cut short) is tried again at the
// next starts and remembered only once it has failed kTakeOverTries times.
// Pure byte rules, no I/O.
#pragma once

#include <cstdint>
#include <string>

namespace kuvaro {

// At how many starts a new launcher may fail to take over before it is
// remembered: enough to outlast a passing fault (a proxy's slow minute, a
// sign-in prompt left open, a kill), few enough that a launcher that never
// works costs each player only a few slow starts.
constexpr std::uint32_t kTakeOverTries = 3;

// More than any record takes (a digest text, a blank and one digit): a file
// is read no further, and one longer than a record is none.
constexpr std::size_t kLongestFailedRecord = 64;

// What a handover that failed says of the new launcher.
enum class LauncherFault {
    kNone,          // no fault of its own (it ended, a window was closed, this launcher could not hand over)
    kRefused,       // the system refuses to start it, and would again
    kNotTakenOver,  // it did not take over in time, or its start was cut short: it may work next time
};

// A record holds the launcher's MD5 digest text, alone when it is
// remembered for a lasting refusal, or followed by a blank and the number
// of starts it failed to take over in ("<digest> 2").
struct FailedLauncher {
    std::string digest;
    std::uint32_t tries = 0;  // 0: refused for a reason that lasts
};

// The record's text, strictly: 32 lower-case hexadecimal digits, then
// nothing, or one blank and a count from 1 to kTakeOverTries in decimal
// without leading zeros. Anything else is no record, and leaves `record`
// as it was.
bool ParseFailedRecord(const std::string& text, FailedLauncher& record);
std::string FormatFailedRecord(const FailedLauncher& record);

// Whether the launcher of `record` is no longer fetched while it is published.
bool IsRemembered(const FailedLauncher& record);

// What a start makes of the record text it found once the published
// launcher's digest text is known to differ from its own.
enum class RecordVerdict {
    kRefuse,    // the published launcher is remembered: not fetched
    kTryAgain,  // the published launcher failed before, fewer than kTakeOverTries times
    kDrop,      // a record of another launcher, or none that holds: removed
};
RecordVerdict JudgeFailedRecord(const std::string& text, const std::string& publishedDigest);

// The record once the launcher of `digest` failed with `fault` (not kNone),
// given the record text found at the start (empty for none): a lasting
// refusal is remembered as such; a failure to take over counts one more
// start for the same launcher, or the first for another, up to
// kTakeOverTries.
FailedLauncher NextFailedRecord(const std::string& text, const std::string& digest, LauncherFault fault);

}  // namespace kuvaro
