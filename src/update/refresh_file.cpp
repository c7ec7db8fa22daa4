#include "update/refresh_file.h"

#include <memory>

#include "diag/trace.h"
#include "http/download.h"
#include "integrity/file_md5.h"
#include "integrity/gunzip.h"
#include "integrity/sha256.h"
#include "layout/published_layout.h"
#include "platform/last_error.h"
#include "update/replace_file.h"
#include "update/retry.h"
#include "update/local_digest.h"
#include "update/signed_files.h"
#include "update/staging_file.h"
#include "update/temp_file.h"
#include "update/streamed_unpack.h"
#include "update/texts.h"

namespace kuvaro {
namespace {

// "※このエラーが出る場合にはコンピュータの再起動が必要な場合があります" in Shift_JIS,
// the code page every fixed text of the boxes is kept in; the box converts
// it explicitly, so it reads right whatever the system code page.
constexpr char kRestartAdvice[] =
    "\x81\xA6\x82\xB1\x82\xCC\x83\x47\x83\x89\x81\x5B\x82\xAA\x8F\x6F\x82\xE9\x8F\xEA\x8D\x87\x82\xC9"
    "\x82\xCD\x83\x52\x83\x93\x83\x73\x83\x85\x81\x5B\x83\x5E\x82\xCC\x8D\xC4\x8B\x4E\x93\xAE\x82\xAA"
    "\x95\x4B\x97\x76\x82\xC8\x8F\xEA\x8D\x87\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB7";

bool IsRunning(const RefreshRun& run) { return run.running->load(); }

bool Signing(const RefreshRun& run) { return run.releaseKeys != nullptr && !run.releaseKeys->empty(); }

// A program file's statement as fetched and checked before its archive.
struct SignedFile {
    std::string text;
    Statement statement;
    std::wstring keptPath;  // where the statement of the installed file is kept
};

enum class InstallResult {
    kInstalled,
    kStopped,            // the window was closed: nothing to tell anyone
    kDigestMismatch,     // the unpacked file is not the published one
    kStatementMismatch,  // the right digest, but not the signed size and hash
    kDiskFull,           // the new file did not fit
    kInUse,              // another program held the target for the whole wait
    kWriteFailed,        // any other system error on the way to the target
};

struct Installed {
    InstallResult result;
    std::uint32_t error;  // the system's error where one caused the result, else 0
};

constexpr Installed kInstalledFile = {InstallResult::kInstalled, 0};
constexpr Installed kStoppedRun = {InstallResult::kStopped, 0};

// A failed write or move, named by its cause.
Installed WriteFailure(std::uint32_t error) {
    if (IsDiskFull(error)) return {InstallResult::kDiskFull, error};
    return {InstallResult::kWriteFailed, error};
}

bool FileSizeIs(const wchar_t* path, std::uint64_t size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return false;
    return ((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) == size;
}

// Moves a checked staging file over the target, its statement kept first.
Installed Commit(const RefreshRun& run, const StagingFile& staging, const SignedFile* signedFile,
                 const wchar_t* target) {
    if (!IsRunning(run)) return kStoppedRun;
    // Many file systems may write the rename before the data: after a power
    // cut the target would then be empty or full of zeros under its own
    // name. Flushed first, it is the old file or the whole new one.
    if (!staging.Flush()) return WriteFailure(LastErrorOr(ERROR_WRITE_FAULT));
    // The statement before the file: should the move then fail, the kept
    // release is one that was verified all the same, and the next run
    // fetches the file again.
    if (signedFile) {
        const std::uint32_t kept =
            KeepStatement(signedFile->text, signedFile->keptPath, run.stagingFolder.c_str(), run.running);
        if (kept != 0) return IsTargetInUse(kept) ? Installed{InstallResult::kInUse, kept} : WriteFailure(kept);
    }
    const std::uint32_t moved = MoveIntoPlace(staging.path, target, run.running);
    if (moved == 0) return kInstalledFile;
    if (!IsRunning(run)) return kStoppedRun;
    return IsTargetInUse(moved) ? Installed{InstallResult::kInUse, moved} : WriteFailure(moved);
}

// Unpacks the stored archive into a fresh file beside the target, checks it
// and renames it over the target. The target is never opened for writing: a
// damaged archive, a full disk, a closed window or a target in use leave it
// exactly as it was.
Installed InstallVerified(const RefreshRun& run, const wchar_t* archive, const std::string& digestText,
                          const wchar_t* target) {
    StagingFile staging(run.stagingFolder.c_str());
    if (!staging.created()) return WriteFailure(LastErrorOr(ERROR_CANNOT_MAKE));
    const std::uint32_t writeError = UnpackGzipFile(archive, staging.path);
    if (writeError != 0) return WriteFailure(writeError);
    if (ComputeFileMd5Hex(staging.path) != digestText) return {InstallResult::kDigestMismatch, 0};
    return Commit(run, staging, nullptr, target);
}

// With release keys: the archive is unpacked into the fresh file as it
// arrives (each attempt starting it again), then checked against the digest
// text and the statement and renamed over the target, which stays exactly as
// it was until then.
Installed DownloadVerified(const RefreshRun& run, const std::string& archiveUrl, const std::string& digestText,
                           const SignedFile& signedFile, const wchar_t* target, StatementFault& fault) {
    StagingFile staging(run.stagingFolder.c_str());
    if (!staging.created()) return WriteFailure(LastErrorOr(ERROR_CANNOT_MAKE));
    std::unique_ptr<StreamedUnpack> unpack;
    std::uint32_t diskFull = 0;
    bool pastSignedSize = false;
    RetryWhileRunning(run.window, run.running, [&] {
        unpack.reset();  // the last attempt's file closed before it is emptied
        // Held to the signed size: an archive that inflates past it is not
        // the signed file, and is stopped before it can fill the disk.
        unpack.reset(new StreamedUnpack(staging.path, signedFile.statement.size));
        const std::int32_t result = DownloadToTarget(archiveUrl.c_str(), *unpack, run.sink, run.cancel);
        // Fetching the archive again would fill the disk again, or bring
        // the same oversized file: the player is told instead.
        const auto writeError = static_cast<std::uint32_t>(unpack->error());
        if (result != 0 && IsDiskFull(writeError)) {
            diskFull = writeError;
            return std::int32_t{0};
        }
        if (result != 0 && unpack->error() == StreamedUnpack::kPastLimit) {
            pastSignedSize = true;
            return std::int32_t{0};
        }
        return result;
    });
    // Also after a download that completed: nothing is installed for a
    // window that is gone.
    if (!IsRunning(run)) return kStoppedRun;
    if (diskFull != 0) return WriteFailure(diskFull);
    if (pastSignedSize) {
        fault = StatementFault::kPastSignedSize;
        return {InstallResult::kStatementMismatch, 0};
    }
    ContentDigests digests;
    const StreamedUnpack::Result unpacked = unpack->Finish(digests);
    // The size on the disk shows that every digested byte is in the file,
    // as a second reading would.
    if (unpacked == StreamedUnpack::Result::kDamaged || digests.md5Text != digestText ||
        !FileSizeIs(staging.path, digests.size))
        return {InstallResult::kDigestMismatch, 0};
    fault = unpacked == StreamedUnpack::Result::kUnpacked
                ? CheckContent(signedFile.statement, digests.size, digests.sha256)
                : StatementFault::kHashMismatch;
    if (fault != StatementFault::kNone) return {InstallResult::kStatementMismatch, 0};
    return Commit(run, staging, &signedFile, target);
}

// The statement is fetched like the digest text, except that a 404 is an
// answer: the file is not signed, which refuses it at once. It ends with the
// window as every other request does; a stalled server would otherwise keep
// a closed launcher alive for the text request's whole limit.
StatementFault FetchStatement(const RefreshRun& run, const std::string& url, std::string& text) {
    std::int32_t result = 0;
    RetryWhileRunning(run.window, run.running, [&] {
        text.clear();
        result = DownloadToString(nullptr, url.c_str(), text, 0, nullptr, run.cancel);
        return result == kHttpNotFound ? 0 : result;
    });
    return result == kHttpNotFound ? StatementFault::kMissing : StatementFault::kNone;
}

RefreshOutcome Refuse(const RefreshRun& run, const char* name, StatementFault fault) {
    Trace("%s: %s", name, StatementFaultText(fault));
    run.showBox(run.window, InvalidSignatureText(name), kWindowTitle, MB_OK | MB_ICONERROR);
    return RefreshOutcome::kStop;
}

}  // namespace

std::string InvalidMd5Text(const char* name) {
    return std::string(name) + " invalid md5\r\n\r\n" + kRestartAdvice;
}

std::string InvalidSignatureText(const char* name) {
    return std::string(name) + " invalid signature\r\n\r\n" + kRestartAdvice;
}

std::string DiskFullText(const char* name) {
    return std::string(name) + " does not fit on the disk\r\n\r\n" + kRestartAdvice;
}

std::string InUseText(const char* name) {
    return std::string(name) + " is in use by another program\r\n\r\n" + kRestartAdvice;
}

RefreshOutcome RefreshFile(const RefreshRun& run, const char* name, const wchar_t* target) {
    // Made with release keys too, which never store the archive: a temporary
    // folder that takes no file is the same fault for every launcher.
    TempFile archive;
    if (!archive.created()) {
        run.showBox(nullptr, archive.failure(), kWindowTitle, MB_OK);
        return RefreshOutcome::kFatal;
    }

    const std::string digestUrl = run.baseAddress + DigestName(name);
    const std::string archiveUrl = run.baseAddress + ArchiveName(name);

    // Digested while the digest text is on its way: a current file then costs
    // the longer of the two instead of their sum.
    LocalDigest localDigest(target);
    std::string digestText;
    int attempts = 0;
    // A closed window still gets its comparison with what did arrive.
    RetryWhileRunning(run.window, run.running, [&] {
        ++attempts;
        // Each attempt starts from nothing: the part of a body that a broken
        // attempt left would otherwise end up in front of the next answer.
        digestText.clear();
        return DownloadToString(nullptr, digestUrl.c_str(), digestText, 0, nullptr, run.cancel);
    });
    // After a pause the file may have changed; it is compared as it is now.
    const std::string localText = attempts == 1 ? localDigest.Take() : localDigest.TakeFresh();

    SignedFile signedFile;
    signedFile.keptPath = std::wstring(target) + WideName(kStatementSuffix);
    // A file with the published digest but no kept statement came from a
    // launcher without keys, or from anyone who could write the folder: it
    // is trusted once it has the signed size and SHA-256, not for its MD5.
    bool adopting = false;
    if (localText == digestText) {
        if (!Signing(run) || StatementKept(signedFile.keptPath)) return RefreshOutcome::kCurrent;
        adopting = true;
    }

    // Before the archive: nothing unsigned is downloaded, let alone unpacked.
    if (Signing(run)) {
        StatementFault fault =
            FetchStatement(run, run.baseAddress + StatementName(name), signedFile.text);
        if (!IsRunning(run)) return RefreshOutcome::kStop;
        if (fault == StatementFault::kNone)
            fault = CheckProgramStatement(signedFile.text, name, signedFile.keptPath, *run.releaseKeys,
                                          run.releaseFloor, signedFile.statement);
        if (fault != StatementFault::kNone) return Refuse(run, name, fault);
    }
    if (adopting) {
        std::uint64_t size = 0;
        Sha256 sha256{};
        if (ComputeFileSha256(target, size, sha256) &&
            CheckContent(signedFile.statement, size, sha256) == StatementFault::kNone) {
            const std::uint32_t kept =
                KeepStatement(signedFile.text, signedFile.keptPath, run.stagingFolder.c_str(), run.running);
            // Not kept, the file is checked again next time; it is the signed
            // file all the same.
            if (kept != 0) Trace("%s: statement not kept, error=%lu", name, static_cast<unsigned long>(kept));
            return RefreshOutcome::kCurrent;
        }
        Trace("%s: installed file is not the signed one, fetched again", name);
    }

    StatementFault fault = StatementFault::kNone;
    Installed installed;
    if (Signing(run)) {
        installed = DownloadVerified(run, archiveUrl, digestText, signedFile, target, fault);
    } else {
        RetryWhileRunning(run.window, run.running, [&] {
            return DownloadToFile(nullptr, archiveUrl.c_str(), archive.path, 0, run.sink, run.cancel);
        });
        // Also after a download that completed: nothing is installed for a
        // window that is gone.
        if (!IsRunning(run)) return RefreshOutcome::kStop;
        installed = InstallVerified(run, archive.path, digestText, target);
    }
    if (installed.result == InstallResult::kInstalled) return RefreshOutcome::kCurrent;
    // The box may stay up for as long as the player likes, and a launcher
    // ended meanwhile must not leave the archive behind.
    archive.Remove();
    if (!IsRunning(run) || installed.result == InstallResult::kStopped) return RefreshOutcome::kStop;
    if (installed.result == InstallResult::kStatementMismatch) return Refuse(run, name, fault);

    std::string text;
    switch (installed.result) {
    case InstallResult::kDiskFull:
        Trace("%s: disk full, error=%lu", name, static_cast<unsigned long>(installed.error));
        text = DiskFullText(name);
        break;
    case InstallResult::kInUse:
        Trace("%s: in use by another program, error=%lu", name, static_cast<unsigned long>(installed.error));
        text = InUseText(name);
        break;
    case InstallResult::kWriteFailed:
        // No cause the player could act on: the box every launcher has shown.
        Trace("%s: not installed, error=%lu", name, static_cast<unsigned long>(installed.error));
        text = InvalidMd5Text(name);
        break;
    default:
        Trace("%s: invalid md5", name);
        text = InvalidMd5Text(name);
        break;
    }
    run.showBox(run.window, text, kWindowTitle, MB_OK | MB_ICONERROR);
    return RefreshOutcome::kStop;
}

}  // namespace kuvaro
