#include "update/self_update.h"

#include "diag/trace.h"
#include "layout/published_layout.h"
#include "platform/last_error.h"
#include "update/staging_file.h"

namespace kuvaro {
namespace {

// Instead of a box: the player keeps a working launcher, and the operator
// finds the reason in the trace and the log.
int TraceInsteadOfBox(HWND, const std::string& text, const char*, UINT) {
    const std::string firstLine = text.substr(0, text.find('\r'));
    Trace("launcher not updated: %s", firstLine.c_str());
    return IDOK;
}

// Installed for all users under Program Files, the launcher's folder takes
// no file from a player's process: found out before anything is fetched.
bool FolderTakesNewFiles(const wchar_t* folder) {
    StagingFile probe(folder);
    if (probe.created()) return true;
    Trace("launcher not updated: its folder takes no new file, error=%lu",
          static_cast<unsigned long>(LastErrorOr(ERROR_ACCESS_DENIED)));
    return false;
}

}  // namespace

SelfUpdateOutcome UpdateLauncher(const RefreshRun& programFiles, const Handover* handover) {
    if (!SelfUpdateBuilt()) return SelfUpdateOutcome::kGoOn;
    // Once per start: a published launcher that differs from what this one
    // became can never make the two hand over to each other in turn.
    if (handover != nullptr && handover->received()) {
        handover->Complete(programFiles.running);
        return SelfUpdateOutcome::kGoOn;
    }
    if (programFiles.baseAddress.empty()) return SelfUpdateOutcome::kGoOn;
    const std::wstring self = OwnProgramPath();
    const std::wstring::size_type separator = self.find_last_of(L"\\/");
    if (self.empty() || separator == std::wstring::npos) {
        Trace("launcher not updated: its own path is unknown, error=%lu", ::GetLastError());
        return SelfUpdateOutcome::kGoOn;
    }
    const std::wstring folder = self.substr(0, separator);
    // What a launcher stopped during its own update left behind; the lock is
    // held, so none of it runs.
    SweepStagingFiles(folder.c_str());

    bool installed = false;
    RefreshRun run = programFiles;
    run.stagingFolder = folder;  // the same volume, so the new launcher's last step is a rename
    run.showBox = TraceInsteadOfBox;
    run.optional = true;
    run.mayInstall = FolderTakesNewFiles;
    run.moveIntoPlace = HandOverTo;
    run.installed = &installed;
    const RefreshOutcome outcome = RefreshFile(run, kLauncherFileName, self.c_str());
    // No temporary file: the program files meet the same fault and show its box.
    if (outcome == RefreshOutcome::kCurrent && installed) return SelfUpdateOutcome::kHandedOver;
    return SelfUpdateOutcome::kGoOn;
}

}  // namespace kuvaro
