#include "update/refresh_file.h"

#include "http/download.h"
#include "integrity/file_md5.h"
#include "integrity/gunzip.h"
#include "layout/published_layout.h"
#include "update/temp_file.h"
#include "update/texts.h"
#include "update/retry.h"

namespace kuvaro {
namespace {

// "※このエラーが出る場合にはコンピュータの再起動が必要な場合があります" in Shift_JIS:
// shown through the byte-string message box, it reads right under a Japanese
// system code page.
constexpr char kRestartAdvice[] =
    "\x81\xA6\x82\xB1\x82\xCC\x83\x47\x83\x89\x81\x5B\x82\xAA\x8F\x6F\x82\xE9\x8F\xEA\x8D\x87\x82\xC9"
    "\x82\xCD\x83\x52\x83\x93\x83\x73\x83\x85\x81\x5B\x83\x5E\x82\xCC\x8D\xC4\x8B\x4E\x93\xAE\x82\xAA"
    "\x95\x4B\x97\x76\x82\xC8\x8F\xEA\x8D\x87\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB7";

bool IsRunning(const RefreshRun& run) { return run.running->load(); }

// Unpacks into a fresh file beside the target, checks it and renames it over
// the target. The target is never opened for writing: a damaged archive, a
// full disk, a closed window or a target in use leave it exactly as it was.
bool InstallVerified(const RefreshRun& run, const char* archive, const std::string& digestText,
                     const char* target) {
    TempFile staging(run.stagingFolder.c_str());
    if (!staging.created()) return false;
    UnpackGzipFile(archive, staging.path);
    if (ComputeFileMd5Hex(staging.path) != digestText) return false;
    if (!IsRunning(run)) return false;
    return ::MoveFileExA(staging.path, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace

std::string InvalidMd5Text(const char* name) {
    return std::string(name) + " invalid md5\r\n\r\n" + kRestartAdvice;
}

RefreshOutcome RefreshFile(const RefreshRun& run, const char* name, const char* target) {
    TempFile archive;
    if (!archive.created()) {
        run.showBox(nullptr, archive.failure(), kWindowTitle, MB_OK);
        return RefreshOutcome::kFatal;
    }

    const std::string digestUrl = run.baseAddress + DigestName(name);
    const std::string archiveUrl = run.baseAddress + ArchiveName(name);

    std::string digestText;
    // A closed window still gets its comparison with what did arrive.
    RetryWhileRunning(run.window, run.running, [&] {
        // Each attempt starts from nothing: the part of a body that a broken
        // attempt left would otherwise end up in front of the next answer.
        digestText.clear();
        return DownloadToString(nullptr, digestUrl.c_str(), digestText, 0, nullptr, run.cancel);
    });

    if (ComputeFileMd5Hex(target) == digestText) return RefreshOutcome::kCurrent;

    RetryWhileRunning(run.window, run.running, [&] {
        return DownloadToFile(nullptr, archiveUrl.c_str(), archive.path, 0, run.sink, run.cancel);
    });
    // Also after a download that completed: nothing is installed for a
    // window that is gone.
    if (!IsRunning(run)) return RefreshOutcome::kStop;

    if (InstallVerified(run, archive.path, digestText, target)) return RefreshOutcome::kCurrent;
    if (!IsRunning(run)) return RefreshOutcome::kStop;

    const std::string text = InvalidMd5Text(name);
    run.showBox(run.window, text.c_str(), kWindowTitle, MB_OK | MB_ICONERROR);
    return RefreshOutcome::kStop;
}

}  // namespace kuvaro
