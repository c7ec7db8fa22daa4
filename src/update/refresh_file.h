// Bringing one program file up to date with what the server publishes.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <windows.h>
#include <urlmon.h>

#include "http/request_clock.h"
#include "integrity/statement.h"
#include "platform/wide_text.h"
#include "update/replace_file.h"

namespace kuvaro {

// What one update run shares with each of its file refreshes. Everything is
// owned by the run and outlives the calls.
struct RefreshRun {
    HWND window = nullptr;                        // owner of the boxes, asked to show itself on a retry
    const std::atomic<bool>* running = nullptr;   // cleared once the window is gone
    std::string baseAddress;                      // prefix of every program-file URL
    IBindStatusCallback* sink = nullptr;          // moves the byte bar, cancels with the window
    Cancellation* cancel = nullptr;               // ends a request soon after the window has gone
    std::wstring stagingFolder;                   // same volume as the targets, so the final move is a rename
    // The built-in release keys; none (or null): the digests alone decide.
    const std::vector<PublicKey>* releaseKeys = nullptr;
    // The lowest release accepted where no statement is kept (the build's floor).
    std::uint64_t releaseFloor = 0;
    // How a box is shown (text and caption in Shift_JIS); tests record them instead.
    int (*showBox)(HWND, const std::string&, const char*, UINT) = ShowShiftJisBox;

    // For a file the service may leave unpublished: a 404 for its digest
    // text or its archive ends the refresh (kStop, traced) instead of being
    // retried.
    bool optional = false;
    // Asked before anything is downloaded to be installed; false ends the
    // refresh (kStop), the reason traced by the check itself.
    bool (*mayInstall)(const wchar_t* stagingFolder) = nullptr;
    // How a checked, flushed staging file takes the target's place: 0 or the
    // system's error, as MoveIntoPlace.
    std::uint32_t (*moveIntoPlace)(const wchar_t* source, const wchar_t* target,
                                   const std::atomic<bool>* running) = MoveIntoPlace;
    // Set when a new file took the target's place (not when it was current).
    bool* installed = nullptr;
    // A published digest text not to take: a file known not to work. When
    // the published digest is this one, the refresh ends (kStop, traced)
    // before anything but the digest text is fetched.
    std::string refusedDigest;
    // Asks for the patch from the installed file before the archive
    // (ApplyPublishedPatch); off, the requests are those of a launcher
    // built without patches.
    bool patches = false;
    // A cut archive download goes on from where it stopped at the next
    // attempt (DownloadResuming); without release keys also at the next
    // start, from the archive kept in the staging folder (KeptArchive).
    // Off, every attempt fetches it whole.
    bool resume = false;
};

enum class RefreshOutcome {
    kCurrent,  // the target now has the published digest; the run goes on
    kStop,     // the run ends here and leaves the window as it is
    kFatal,    // no temporary file could be had; the box was shown and the process must end
};

// Fetches name + ".md5" under the base address, compares it with the digest
// of `target` and, when they differ, downloads name + ".gz", unpacks it into
// a staging file beside the target, checks that file against the digest and
// only then moves it over the target, waiting a while for a target that
// another program holds. Requests are retried every 10 s while the window is
// open. A file that fails its check gets the "invalid md5" box, one that does
// not fit on the disk or whose target stays held gets a box naming that
// cause, with the system's error in the trace; in every case the target
// keeps its old content.
//
// With release keys, name + ".sig" is fetched and checked before the archive,
// the staging file must also match its size and SHA-256, and the statement
// is kept as target + ".sig" for the next run's rollback check. A refusal
// gets the "invalid signature" box, its reason goes to the trace, and the
// target keeps its old content.
//
// With `patches`, an installed file whose digest is known first gets the
// patch from it to the published file, checked as the archive's result
// would be; a patch that is missing or makes anything else is passed over
// for the archive at once, without a box, and leaves nothing behind.
RefreshOutcome RefreshFile(const RefreshRun& run, const char* name, const wchar_t* target);

// The text of the "invalid md5" box for `name` (Shift_JIS advice line).
std::string InvalidMd5Text(const char* name);
// The same box for a file whose signed statement was refused.
std::string InvalidSignatureText(const char* name);
// The same box for a file that did not fit on the disk.
std::string DiskFullText(const char* name);
// The same box for a target that another program still held after the wait.
std::string InUseText(const char* name);

}  // namespace kuvaro
