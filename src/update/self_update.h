// The launcher's own update: its program file treated as one more published
// file, fetched and checked like the others, then handed the work over to.
#pragma once

#include <atomic>
#include <set>
#include <string>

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
// new launcher that the system refuses to start, or that failed to take
// over at kTakeOverTries starts, is remembered beside this one
// (kuvaro-launcher.exe.failed, its digest text) and not fetched again while
// the published digest is that one. Built to fetch ahead, `aheadKeeps`
// names the copy fetched ahead beside the launcher, which the sweep of its
// folder keeps with the points of downloads made ahead; null otherwise.
SelfUpdateOutcome UpdateLauncher(const RefreshRun& programFiles, const Handover* handover,
                                 const std::set<std::wstring>* aheadKeeps = nullptr);

// The rules of the launcher's own file, installed at `installed`: a
// service may leave it unpublished; one remembered beside it as failed
// (kuvaro-launcher.exe.failed, failed_launcher.h) is refused, and the record
// of one no longer published is removed; nothing is fetched for a folder
// that takes no new file; it takes its place by handing the run over to it;
// and every refusal goes to the trace instead of a box, since the player
// keeps a working launcher all the same.
class LauncherFileRules final : public FileRules {
public:
    // How the run is handed over to a checked launcher: HandOverTo on the
    // system's clock, unless a test hands in another.
    using HandOver = HandoverResult (*)(const wchar_t* stagedImage, const wchar_t* target,
                                        const std::atomic<bool>* running);

    // Reads the record of a failed launcher beside `installed` once, here:
    // one remembered later in the same run changes nothing until the next.
    explicit LauncherFileRules(const std::wstring& installed, HandOver handOver = nullptr);

    bool MayBeUnpublished() const override { return true; }
    // Whether `digestText` is the one the record read at the start
    // remembers; a record of another launcher (or none that holds) is
    // removed, traced.
    bool Refuses(const std::string& digestText) override;
    // Whether a new file can be made in the folder; traced when not.
    bool MayInstall(const wchar_t* stagingFolder) override;
    // Hands the run over to the launcher at `staged`: kPlaced once it has
    // taken over, the record of a failed launcher then removed. A handover
    // that fails is kFailed whatever the system's error (an access denied
    // from the program's start is no file that another program holds); one
    // that says something of the new launcher (HandoverResult::fault) is
    // written to the record first (NextFailedRecord).
    Placement Place(const wchar_t* staged, const wchar_t* target, const std::atomic<bool>* running) override;
    // The text's first line, traced.
    void Tell(HWND owner, const std::string& text, const char* caption, UINT flags, Refusal refusal) override;

private:
    std::wstring installed_;
    HandOver handOver_;
    std::string record_;  // the record's text as the start found it
    bool recorded_;       // whether it found one
};

}  // namespace kuvaro
