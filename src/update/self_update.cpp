#include "update/self_update.h"

#include "diag/trace.h"
#include "integrity/file_md5.h"
#include "layout/published_layout.h"
#include "platform/last_error.h"
#include "platform/unique_handle.h"
#include "update/failed_launcher.h"
#include "update/signed_files.h"
#include "update/staging_file.h"

namespace kuvaro {
namespace {

// Beside the launcher: the record of a published launcher that was fetched
// and verified but could not take over (a mistyped service host or key, a
// program that ends at once), so that it is not fetched and started again
// on every start while it stays published.
constexpr wchar_t kFailedSuffix[] = L".failed";
constexpr DWORD kDigestTextBytes = 32;
const std::string kNoDigest(kDigestTextBytes, '0');

std::wstring FailedRecordPath(const std::wstring& launcher) { return launcher + kFailedSuffix; }

// Whether there is a record that can be read, and its text. A longer text
// than any record is read only as far as that: ParseFailedRecord refuses
// it. One that cannot be read counts as none: at worst one more fetch.
bool ReadFailedRecord(const std::wstring& path, std::string& text) {
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return false;
    char buffer[kLongestFailedRecord + 1];
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return false;
    text.assign(buffer, got);
    return true;
}

// Removes the record; one that is not there is as good as removed.
void DropFailedRecord(const std::wstring& path, const char* why) {
    if (::DeleteFileW(path.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND) {
        Trace("launcher: the record of a launcher that failed is removed: %s", why);
        return;
    }
    Trace("launcher: the record of a launcher that failed is not removed, error=%lu", ::GetLastError());
}

std::wstring FolderOf(const std::wstring& path) {
    const std::wstring::size_type separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

HandoverResult HandOverOnSystemClock(const wchar_t* stagedImage, const wchar_t* target,
                                     const std::atomic<bool>* running) {
    return HandOverTo(stagedImage, target, running);
}

}  // namespace

LauncherFileRules::LauncherFileRules(const std::wstring& installed, HandOver handOver)
    : installed_(installed),
      handOver_(handOver ? handOver : HandOverOnSystemClock),
      recorded_(ReadFailedRecord(FailedRecordPath(installed), record_)) {}

bool LauncherFileRules::Refuses(const std::string& digestText) {
    if (!recorded_) return false;
    switch (JudgeFailedRecord(record_, digestText)) {
    case RecordVerdict::kRefuse:
        return true;
    case RecordVerdict::kTryAgain:
        Trace("launcher: the one published did not take over before, tried again");
        return false;
    case RecordVerdict::kDrop:
        // Another launcher is published (or the record does not hold):
        // whatever was remembered of the last one says nothing of it, nor
        // of that one if it comes back.
        DropFailedRecord(FailedRecordPath(installed_), "not of the published launcher");
        recorded_ = false;
        record_.clear();
        return false;
    }
    return false;
}

// Installed for all users under Program Files, the launcher's folder takes
// no file from a player's process: found out before anything is fetched.
bool LauncherFileRules::MayInstall(const wchar_t* stagingFolder) {
    StagingFile probe(stagingFolder);
    if (probe.created()) return true;
    Trace("launcher not updated: its folder takes no new file, error=%lu",
          static_cast<unsigned long>(LastErrorOr(ERROR_ACCESS_DENIED)));
    return false;
}

Placement LauncherFileRules::Place(const wchar_t* staged, const wchar_t* target, const std::atomic<bool>* running) {
    const HandoverResult result = handOver_(staged, target, running);
    if (result.error == 0) {
        if (recorded_) DropFailedRecord(FailedRecordPath(installed_), "the new launcher took over");
        return {PlaceResult::kPlaced, 0};
    }
    // The handover has traced its reason; a launcher that could not take
    // over is no file held by another program, nor a full disk.
    const Placement failed = {PlaceResult::kFailed, result.error};
    if (result.fault == LauncherFault::kNone) return failed;
    const std::string digest = ComputeFileMd5Hex(staged);
    if (digest == kNoDigest) return failed;
    const FailedLauncher next = NextFailedRecord(record_, digest, result.fault);
    const std::uint32_t kept =
        KeepStatement(FormatFailedRecord(next), FailedRecordPath(installed_), FolderOf(installed_).c_str(), running);
    if (kept != 0)
        Trace("launcher not updated: the one that failed is not remembered, error=%lu",
              static_cast<unsigned long>(kept));
    else if (IsRemembered(next))
        Trace("launcher not updated: the one that failed is remembered, not fetched again until another is published");
    else
        Trace("launcher not updated: the one that failed is tried again at the next start (%lu of %lu)",
              static_cast<unsigned long>(next.tries), static_cast<unsigned long>(kTakeOverTries));
    return failed;
}

// Instead of a box: the player keeps a working launcher, and the operator
// finds the reason in the trace and the log.
void LauncherFileRules::Tell(HWND, const std::string& text, const char*, UINT, Refusal) {
    const std::string firstLine = text.substr(0, text.find('\r'));
    Trace("launcher not updated: %s", firstLine.c_str());
}

SelfUpdateOutcome UpdateLauncher(const RefreshRun& programFiles, const Handover* handover,
                                 const std::set<std::wstring>* aheadKeeps) {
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
    if (aheadKeeps)
        SweepStagingFiles(folder.c_str(), true, *aheadKeeps);
    else
        SweepStagingFiles(folder.c_str(), programFiles.arrival != nullptr && programFiles.arrival->KeepsAcrossStarts());

    RefreshRun run = programFiles;
    run.stagingFolder = folder;  // the same volume, so the new launcher's last step is a rename
    LauncherFileRules rules(self);
    // No temporary file (kFatal): the program files meet the same fault and show its box.
    return RefreshFile(run, rules, kLauncherFileName, self.c_str()) == RefreshOutcome::kInstalled
               ? SelfUpdateOutcome::kHandedOver
               : SelfUpdateOutcome::kGoOn;
}

}  // namespace kuvaro
