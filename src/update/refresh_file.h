// Bringing one program file up to date with what the server publishes.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <windows.h>
#include <urlmon.h>

#include "http/request_context.h"
#include "integrity/statement.h"
#include "update/archive_arrival.h"
#include "update/message_box.h"
#include "update/replace_file.h"

namespace kuvaro {

// What one update run shares with each of its file refreshes. Everything is
// owned by the run and outlives the calls.
struct RefreshRun {
    HWND window = nullptr;                        // owner of the boxes, asked to show itself on a retry
    const std::atomic<bool>* running = nullptr;   // cleared once the window is gone
    std::string baseAddress;                      // prefix of every program-file URL
    IBindStatusCallback* sink = nullptr;          // moves the byte bar, cancels with the window
    RequestContext* context = nullptr;            // what every request goes by: its cancellation, ways, sign-in
    std::wstring stagingFolder;                   // same volume as the targets, so the final move is a rename
    // The built-in release keys; none (or null): the digests alone decide.
    const std::vector<PublicKey>* releaseKeys = nullptr;
    // The lowest release accepted where no statement is kept (the build's floor).
    std::uint64_t releaseFloor = 0;
    // How the program files' boxes are shown (text and caption in
    // Shift_JIS); tests record them instead.
    int (*showBox)(HWND, const std::string&, const char*, UINT) = ShowShiftJisBox;

    // How the archive arrives and whether a patch is tried before it, as
    // the build chose (BuiltArrival); null: whole, without a patch.
    const ArrivalWay* arrival = nullptr;
};

enum class RefreshOutcome {
    kCurrent,    // the target already had the published file; nothing was fetched to install
    kInstalled,  // a new file has taken the target's place (FileRules::Place said so)
    kStop,       // the run ends here and leaves the window as it is
    // The service leaves the file out (only where FileRules::MayBeUnpublished
    // allows it): an answer, traced, and nothing installed.
    kNotPublished,
    // No temporary file could be had. Told as the file's rules tell every
    // refusal: the program files' box, shown by the time this returns, or
    // the launcher's own trace line and no box at all. A run of the program
    // files must end the process; the launcher's own refresh goes on to
    // them, which meet the same fault and show the box.
    kFatal,
};

// How a checked staging file taking the target's place ended, as the
// file's own rules sort it.
enum class PlaceResult {
    kPlaced,    // the new file has taken the target's place
    kInUse,     // another program held the target for the whole wait
    kDiskFull,  // the new file did not fit
    kFailed,    // anything else; the player can do nothing about it
};

struct Placement {
    PlaceResult result;
    std::uint32_t error;  // the system's error behind the result, 0 for kPlaced
};

// What differs between one kind of published file and another: the program
// files in the application folder, and the launcher's own program. The
// refresh asks these questions of every file, at the same points.
class FileRules {
public:
    // Whether a 404 for the file's digest text or archive is an answer (the
    // service leaves the file out; the refresh ends, traced) rather than a
    // failure to retry.
    virtual bool MayBeUnpublished() const = 0;
    // Whether a published digest text is one known not to work, so that it
    // is not fetched: the refresh ends, traced, before anything but the
    // digest text is requested. Asked once the installed file is known
    // not to be the published one; the rules may forget here what they
    // remembered of another digest.
    virtual bool Refuses(const std::string& digestText) = 0;
    // Asked once the installed file is known not to be the published one,
    // before anything is downloaded to be installed; false ends the
    // refresh, the reason traced by the rules themselves.
    virtual bool MayInstall(const wchar_t* stagingFolder) = 0;
    // Makes the checked, flushed file at `staged` take `target`'s place,
    // while `running` is set.
    virtual Placement Place(const wchar_t* staged, const wchar_t* target, const std::atomic<bool>* running) = 0;
    // What a refusal says. kOfTheFile: the published bytes themselves were
    // refused (their digest, their statement, a floor), and fetching them
    // again would end the same. kPassing: the player's side or the way
    // there stood in the way (a full disk, a file another program held, a
    // write that failed, no temporary file, a statement kept on the disk
    // that cannot be read), which may pass.
    enum class Refusal { kOfTheFile, kPassing };
    // Tells the player (or the trace) a refusal: `text` and `caption` in
    // Shift_JIS, `flags` those of a message box; `refusal` what it says.
    virtual void Tell(HWND owner, const std::string& text, const char* caption, UINT flags, Refusal refusal) = 0;
    // Whether a checked statement is kept beside the target (for the next
    // run's rollback check) as its file takes the target's place. A file
    // fetched ahead of its release's switch takes no place yet: the
    // installed file's statement must stay the floor until it does.
    virtual bool KeepsStatements() const { return true; }

protected:
    ~FileRules() = default;
};

// The program files' rules: always published, any digest taken, a folder
// that may take them, a move over the target that waits a while for one
// another program holds, and a box for every refusal.
class ProgramFileRules final : public FileRules {
public:
    // `showBox` shows the boxes (RefreshRun::showBox).
    explicit ProgramFileRules(int (*showBox)(HWND, const std::string&, const char*, UINT)) : showBox_(showBox) {}

    bool MayBeUnpublished() const override { return false; }
    bool Refuses(const std::string&) override { return false; }
    bool MayInstall(const wchar_t*) override { return true; }
    // MoveIntoPlace on the system's clock, its error sorted by the file
    // rules (IsTargetInUse, IsDiskFull).
    Placement Place(const wchar_t* staged, const wchar_t* target, const std::atomic<bool>* running) override;
    void Tell(HWND owner, const std::string& text, const char* caption, UINT flags, Refusal) override {
        showBox_(owner, text, caption, flags);
    }

private:
    int (*showBox_)(HWND, const std::string&, const char*, UINT);
};

// Fetches name + ".md5" under the base address, compares it with the digest
// of `target` and, when they differ, downloads name + ".gz", unpacks it into
// a staging file beside the target, checks that file against the digest and
// only then moves it over the target, waiting a while for a target that
// another program holds. Requests are retried after each RetryPauseMs while
// the window is open. A file that fails its check gets the "invalid md5" box, one that does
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
// How the archive arrives is the run's `arrival`. Where it has a patch
// step, an installed file whose digest is known first gets the patch from
// it to the published file, checked as the archive's result would be; a
// patch that is missing or makes anything else is passed over for the
// archive at once, without a box, and leaves nothing behind.
//
// What differs for one kind of file (whether it may be left unpublished,
// whether it may be installed, how it takes the target's place, how a
// refusal is told) is asked of `rules`.
RefreshOutcome RefreshFile(const RefreshRun& run, FileRules& rules, const char* name, const wchar_t* target);

// The same for a program file: ProgramFileRules with the run's showBox.
RefreshOutcome RefreshFile(const RefreshRun& run, const char* name, const wchar_t* target);

}  // namespace kuvaro
