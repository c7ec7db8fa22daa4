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
#include "update/resumed_archive.h"
#include "update/retry.h"
#include "update/local_digest.h"
#include "update/signed_files.h"
#include "update/staging_file.h"
#include "update/temp_file.h"
#include "update/streamed_unpack.h"
#include "update/texts.h"

namespace kuvaro {
namespace {

bool IsRunning(const RefreshRun& run) { return run.running->load(); }

bool Signing(const RefreshRun& run) { return run.releaseKeys != nullptr && !run.releaseKeys->empty(); }

// A 404 for a file the service may leave out: an answer, not a failure to retry.
bool NotPublished(const FileRules& rules, std::int32_t result) {
    return rules.MayBeUnpublished() && result == kHttpNotFound;
}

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
    kNotPublished,       // an optional file's archive answered 404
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
Installed Commit(const RefreshRun& run, FileRules& rules, const StagingFile& staging, const SignedFile* signedFile,
                 const wchar_t* target) {
    if (!IsRunning(run)) return kStoppedRun;
    // Many file systems may write the rename before the data: after a power
    // cut the target would then be empty or full of zeros under its own
    // name. Flushed first, it is the old file or the whole new one.
    if (!staging.Flush()) return WriteFailure(LastErrorOr(ERROR_WRITE_FAULT));
    // The statement before the file: should the move then fail, the kept
    // release is one that was verified all the same, and the next run
    // fetches the file again.
    if (signedFile && rules.KeepsStatements()) {
        const std::uint32_t kept =
            KeepStatement(signedFile->text, signedFile->keptPath, run.stagingFolder.c_str(), run.running);
        if (kept != 0) return IsTargetInUse(kept) ? Installed{InstallResult::kInUse, kept} : WriteFailure(kept);
    }
    const Placement placed = rules.Place(staging.path(), target, run.running);
    if (placed.result == PlaceResult::kPlaced) return kInstalledFile;
    if (!IsRunning(run)) return kStoppedRun;
    switch (placed.result) {
    case PlaceResult::kInUse:
        return {InstallResult::kInUse, placed.error};
    case PlaceResult::kDiskFull:
        return {InstallResult::kDiskFull, placed.error};
    default:
        return {InstallResult::kWriteFailed, placed.error};
    }
}

// The way the run's build lets archives arrive.
const ArrivalWay& WayOf(const RefreshRun& run) { return run.arrival ? *run.arrival : WholeArrival(); }

ArchiveRequest RequestFor(const RefreshRun& run, const FileRules& rules, const char* name, const std::string& url,
                          const std::string& digestText) {
    ArchiveRequest request;
    request.run = &run;
    request.name = name;
    request.url = url;
    request.digestText = digestText;
    request.mayBeUnpublished = rules.MayBeUnpublished();
    return request;
}

// An arrival that ended before there was anything to check, named by its cause.
Installed NotArrived(const ArrivalOutcome& arrived, StatementFault& fault) {
    switch (arrived.result) {
    case ArrivalResult::kStopped:
        return kStoppedRun;
    case ArrivalResult::kNotPublished:
        return {InstallResult::kNotPublished, 0};
    case ArrivalResult::kPastSignedSize:
        fault = StatementFault::kPastSignedSize;
        return {InstallResult::kStatementMismatch, 0};
    default:
        return WriteFailure(arrived.error);
    }
}

// Unpacks the stored archive into a fresh file beside the target, checks it
// and renames it over the target. The target is never opened for writing: a
// damaged archive, a full disk, a closed window or a target in use leave it
// exactly as it was.
Installed InstallVerified(const RefreshRun& run, FileRules& rules, const wchar_t* archive,
                          const std::string& digestText, const wchar_t* target) {
    StagingFile staging(run.stagingFolder.c_str());
    if (!staging.created()) return WriteFailure(LastErrorOr(ERROR_CANNOT_MAKE));
    const std::uint32_t writeError = UnpackGzipFile(archive, staging.path());
    if (writeError != 0) return WriteFailure(writeError);
    if (ComputeFileMd5Hex(staging.path()) != digestText) return {InstallResult::kDigestMismatch, 0};
    return Commit(run, rules, staging, nullptr, target);
}

// Without release keys, an arrival that unpacked as it came (a copy kept
// ready beforehand): its digests against the digest text, then the rename.
Installed UnpackedVerified(const RefreshRun& run, FileRules& rules, UnpackedArrival& arrival,
                           const std::string& digestText, const wchar_t* target) {
    ContentDigests digests;
    const StreamedUnpack::Result unpacked = arrival.Finish(digests);
    StagingFile& staging = arrival.staging();
    if (unpacked == StreamedUnpack::Result::kDamaged || digests.md5Text != digestText ||
        !FileSizeIs(staging.path(), digests.size))
        return {InstallResult::kDigestMismatch, 0};
    return Commit(run, rules, staging, nullptr, target);
}

// With release keys: what the archive was unpacked to as it arrived is
// checked against the digest text and the statement and renamed over the
// target, which stays exactly as it was until then.
Installed DownloadVerified(const RefreshRun& run, FileRules& rules, UnpackedArrival& arrival,
                           const std::string& digestText, const SignedFile& signedFile, const wchar_t* target,
                           StatementFault& fault) {
    ContentDigests digests;
    const StreamedUnpack::Result unpacked = arrival.Finish(digests);
    StagingFile& staging = arrival.staging();
    // The size on the disk shows that every digested byte is in the file,
    // as a second reading would.
    if (unpacked == StreamedUnpack::Result::kDamaged || digests.md5Text != digestText ||
        !FileSizeIs(staging.path(), digests.size))
        return {InstallResult::kDigestMismatch, 0};
    fault = unpacked == StreamedUnpack::Result::kUnpacked
                ? CheckContent(signedFile.statement, digests.size, digests.sha256)
                : StatementFault::kHashMismatch;
    if (fault != StatementFault::kNone) return {InstallResult::kStatementMismatch, 0};
    return Commit(run, rules, staging, &signedFile, target);
}

// The patch from the installed file, applied into a staging file of its
// own and moved over the target as an archive's result would be. False when
// there was nothing to install from it: the staging file is gone by then,
// so the archive that follows starts from a folder as it was.
bool InstallPatched(const RefreshRun& run, FileRules& rules, const PatchStep& patch, const PatchRequest& request,
                    const SignedFile* signedFile, Installed& installed) {
    StagingFile staging(run.stagingFolder.c_str());
    // No staging file for the patch means none for the archive either,
    // whose path says so.
    if (!staging.created()) return false;
    switch (patch.Apply(request, staging.path())) {
    case PatchStepResult::kApplied:
        installed = Commit(run, rules, staging, signedFile, request.target);
        return true;
    case PatchStepResult::kStopped:
        installed = kStoppedRun;
        return true;
    case PatchStepResult::kFallBack:
        break;
    }
    return false;
}

// The statement is fetched like the digest text, except that a 404 is an
// answer: the file is not signed, which refuses it at once. It ends with the
// window as every other request does; a stalled server would otherwise keep
// a closed launcher alive for the text request's whole limit.
StatementFault FetchStatement(const RefreshRun& run, const std::string& url, std::string& text) {
    std::int32_t result = 0;
    RetryWhileRunning(run.window, run.running, run.context, [&] {
        text.clear();
        result = DownloadToString(url.c_str(), text, nullptr, run.context);
        return result == kHttpNotFound ? 0 : result;
    });
    return result == kHttpNotFound ? StatementFault::kMissing : StatementFault::kNone;
}

RefreshOutcome Refuse(const RefreshRun& run, FileRules& rules, const char* name, StatementFault fault) {
    Trace("%s: %s", name, StatementFaultText(fault));
    rules.Tell(run.window, InvalidSignatureText(name), kWindowTitle, MB_OK | MB_ICONERROR,
               IsFaultOfPublishedFile(fault) ? FileRules::Refusal::kOfTheFile : FileRules::Refusal::kPassing);
    return RefreshOutcome::kStop;
}

// What makes a program file the published one. The build chooses the form
// once, and the refresh asks it the same questions in the same order
// whichever it is: whether a target with the published digest may stay as
// it is, what must be had before the archive, whether such a target passes
// after all, and how the archive becomes the target.
class Verifier {
public:
    enum class Ready {
        kGoOn,
        kStopped,  // the window was closed: nothing to tell anyone
        kRefused,  // fault() says why
    };

    // Whether the published digest alone makes a target current.
    virtual bool DigestSuffices() const = 0;
    // Everything that is fetched and checked before the archive.
    virtual Ready BeforeArchive() = 0;
    // Whether a target with the published digest that DigestSuffices turned
    // down passes the whole check as it is.
    virtual bool InstalledPasses() = 0;
    // The checked statement a new file must match; null without keys.
    virtual const SignedFile* Signed() const = 0;
    // Fetches the archive and moves what it unpacks to over the target once
    // it has passed; kStatementMismatch leaves the reason in fault().
    virtual Installed Install(const std::string& digestText) = 0;
    // The same for an arrival that is there already (ArrivalWay::KeptCopy).
    virtual Installed InstallArrived(UnpackedArrival& arrival, const std::string& digestText) = 0;

    StatementFault fault() const { return fault_; }

protected:
    ~Verifier() = default;
    StatementFault fault_ = StatementFault::kNone;
};

// Without release keys: the MD5 digest text is the whole check. The archive
// is stored whole first, then unpacked and checked.
class DigestCheck final : public Verifier {
public:
    DigestCheck(const RefreshRun& run, FileRules& rules, const char* name, const std::string& archiveUrl,
                const wchar_t* target, const TempFile& archive)
        : run_(run), rules_(rules), name_(name), archiveUrl_(archiveUrl), target_(target), archive_(archive) {}

    bool DigestSuffices() const override { return true; }
    Ready BeforeArchive() override { return Ready::kGoOn; }
    bool InstalledPasses() override { return true; }
    const SignedFile* Signed() const override { return nullptr; }

    Installed Install(const std::string& digestText) override {
        ArchiveRequest request = RequestFor(run_, rules_, name_, archiveUrl_, digestText);
        request.archive = &archive_;
        const std::unique_ptr<StoredArrival> arrival = WayOf(run_).Stored(request);
        const ArrivalOutcome arrived = arrival->Bring();
        if (arrived.result != ArrivalResult::kDone) return NotArrived(arrived, fault_);
        const Installed installed = InstallVerified(run_, rules_, arrival->stored(), digestText, target_);
        if (installed.result == InstallResult::kDiskFull) arrival->DidNotFit();
        return installed;
    }

    Installed InstallArrived(UnpackedArrival& arrival, const std::string& digestText) override {
        return UnpackedVerified(run_, rules_, arrival, digestText, target_);
    }

private:
    const RefreshRun& run_;
    FileRules& rules_;
    const char* name_;
    const std::string& archiveUrl_;
    const wchar_t* target_;
    const TempFile& archive_;
};

// With release keys: the signed statement of the file, fetched and checked
// before the archive, then the MD5 digest text, and the statement's size and
// SHA-256. The statement is kept beside the target for the next run's
// rollback check.
class StatementCheck final : public Verifier {
public:
    StatementCheck(const RefreshRun& run, FileRules& rules, const char* name, const std::string& archiveUrl,
                   const wchar_t* target)
        : run_(run), rules_(rules), name_(name), archiveUrl_(archiveUrl), target_(target) {
        signedFile_.keptPath = std::wstring(target) + WideName(kStatementSuffix);
    }

    // A file with the published digest but no kept statement came from a
    // launcher without keys, or from anyone who could write the folder: it
    // is trusted once it has the signed size and SHA-256, not for its MD5.
    bool DigestSuffices() const override { return StatementKept(signedFile_.keptPath); }

    // Before the archive: nothing unsigned is downloaded, let alone unpacked.
    Ready BeforeArchive() override {
        fault_ = FetchStatement(run_, run_.baseAddress + StatementName(name_), signedFile_.text);
        if (!IsRunning(run_)) return Ready::kStopped;
        if (fault_ == StatementFault::kNone)
            fault_ = CheckProgramStatement(signedFile_.text, name_, signedFile_.keptPath, *run_.releaseKeys,
                                           run_.releaseFloor, signedFile_.statement);
        return fault_ == StatementFault::kNone ? Ready::kGoOn : Ready::kRefused;
    }

    bool InstalledPasses() override {
        std::uint64_t size = 0;
        Sha256 sha256{};
        if (ComputeFileSha256(target_, size, sha256) &&
            CheckContent(signedFile_.statement, size, sha256) == StatementFault::kNone) {
            if (!rules_.KeepsStatements()) return true;
            const std::uint32_t kept =
                KeepStatement(signedFile_.text, signedFile_.keptPath, run_.stagingFolder.c_str(), run_.running);
            // Not kept, the file is checked again next time; it is the signed
            // file all the same.
            if (kept != 0) Trace("%s: statement not kept, error=%lu", name_, static_cast<unsigned long>(kept));
            return true;
        }
        Trace("%s: installed file is not the signed one, fetched again", name_);
        return false;
    }

    const SignedFile* Signed() const override { return &signedFile_; }

    Installed Install(const std::string& digestText) override {
        ArchiveRequest request = RequestFor(run_, rules_, name_, archiveUrl_, digestText);
        request.statementText = &signedFile_.text;
        request.signedSize = signedFile_.statement.size;
        const std::unique_ptr<UnpackedArrival> arrival = WayOf(run_).Unpacked(request);
        const ArrivalOutcome arrived = arrival->Bring();
        if (arrived.result != ArrivalResult::kDone) return NotArrived(arrived, fault_);
        return DownloadVerified(run_, rules_, *arrival, digestText, signedFile_, target_, fault_);
    }

    Installed InstallArrived(UnpackedArrival& arrival, const std::string& digestText) override {
        return DownloadVerified(run_, rules_, arrival, digestText, signedFile_, target_, fault_);
    }

private:
    const RefreshRun& run_;
    FileRules& rules_;
    const char* name_;
    const std::string& archiveUrl_;
    const wchar_t* target_;
    SignedFile signedFile_;
};

}  // namespace

Placement ProgramFileRules::Place(const wchar_t* staged, const wchar_t* target, const std::atomic<bool>* running) {
    const std::uint32_t moved = MoveIntoPlace(staged, target, running);
    if (moved == 0) return {PlaceResult::kPlaced, 0};
    if (IsTargetInUse(moved)) return {PlaceResult::kInUse, moved};
    if (IsDiskFull(moved)) return {PlaceResult::kDiskFull, moved};
    return {PlaceResult::kFailed, moved};
}

RefreshOutcome RefreshFile(const RefreshRun& run, const char* name, const wchar_t* target) {
    ProgramFileRules rules(run.showBox);
    return RefreshFile(run, rules, name, target);
}

namespace {

// What an install that did not end with the file in place tells the player
// (or the trace): the box that names the cause, or nothing for a run that
// ends or a file that is not published.
RefreshOutcome TellNotInstalled(const RefreshRun& run, FileRules& rules, const char* name, const Installed& installed,
                                StatementFault fault) {
    if (!IsRunning(run) || installed.result == InstallResult::kStopped) return RefreshOutcome::kStop;
    if (installed.result == InstallResult::kNotPublished) {
        Trace("%s: archive not published", name);
        return RefreshOutcome::kNotPublished;
    }
    if (installed.result == InstallResult::kStatementMismatch) return Refuse(run, rules, name, fault);

    std::string text;
    // Only a file that is not the published one is a verdict on it.
    FileRules::Refusal refusal = FileRules::Refusal::kPassing;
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
        refusal = FileRules::Refusal::kOfTheFile;
        break;
    }
    rules.Tell(run.window, text, kWindowTitle, MB_OK | MB_ICONERROR, refusal);
    return RefreshOutcome::kStop;
}

// The digest text, retried while the window is open; `notPublished` for a
// 404 the rules allow. A closed window still gets its comparison with what
// did arrive.
std::string FetchDigest(const RefreshRun& run, const FileRules& rules, const std::string& url, int& attempts,
                        bool& notPublished) {
    std::string digestText;
    RetryWhileRunning(run.window, run.running, run.context, [&] {
        ++attempts;
        // Each attempt starts from nothing: the part of a body that a broken
        // attempt left would otherwise end up in front of the next answer.
        digestText.clear();
        const std::int32_t result = DownloadToString(url.c_str(), digestText, nullptr, run.context);
        notPublished = NotPublished(rules, result);
        return notPublished ? std::int32_t{0} : result;
    });
    return digestText;
}

// A copy kept ready beforehand, checked as an arrival would be. False when
// there is none, or when it is not the published file: it is gone by then,
// and the patch and the archive follow as if it had never been.
bool InstallKeptCopy(const RefreshRun& run, const FileRules& rules, Verifier& verifier, const char* name,
                     const std::string& url, const std::string& digestText, Installed& installed) {
    ArchiveRequest request = RequestFor(run, rules, name, url, digestText);
    if (verifier.Signed()) {
        request.statementText = &verifier.Signed()->text;
        request.signedSize = verifier.Signed()->statement.size;
    }
    const std::unique_ptr<UnpackedArrival> kept = WayOf(run).KeptCopy(request);
    if (!kept) return false;
    const ArrivalOutcome arrived = kept->Bring();
    if (arrived.result != ArrivalResult::kDone) {
        StatementFault fault = StatementFault::kNone;
        installed = NotArrived(arrived, fault);
        return true;
    }
    installed = verifier.InstallArrived(*kept, digestText);
    if (installed.result != InstallResult::kDigestMismatch && installed.result != InstallResult::kStatementMismatch)
        return true;
    Trace("%s: the copy fetched ahead is not the published file, dropped", name);
    return false;
}

// The copy kept ready beforehand, then the patch step where the build has
// one, then the verifier's archive.
Installed InstallNew(const RefreshRun& run, FileRules& rules, Verifier& verifier, const char* name,
                     const wchar_t* target, const std::string& localText, const std::string& digestText,
                     const std::string& archiveUrl) {
    Installed installed = kStoppedRun;
    if (InstallKeptCopy(run, rules, verifier, name, archiveUrl, digestText, installed)) return installed;
    const PatchStep* patch = WayOf(run).Patch();
    if (patch) {
        PatchRequest request;
        request.run = &run;
        request.name = name;
        request.target = target;
        request.installedDigest = localText;
        request.publishedDigest = digestText;
        request.signedFile = verifier.Signed() ? &verifier.Signed()->statement : nullptr;
        if (InstallPatched(run, rules, *patch, request, verifier.Signed(), installed)) return installed;
    }
    return verifier.Install(digestText);
}

}  // namespace

RefreshOutcome RefreshFile(const RefreshRun& run, FileRules& rules, const char* name, const wchar_t* target) {
    // Made with release keys too, which never store the archive: a temporary
    // folder that takes no file is the same fault for every launcher.
    TempFile archive;
    if (!archive.created()) {
        rules.Tell(nullptr, archive.failure(), kWindowTitle, MB_OK, FileRules::Refusal::kPassing);
        return RefreshOutcome::kFatal;
    }

    const std::string digestUrl = run.baseAddress + DigestName(name);
    const std::string archiveUrl = run.baseAddress + ArchiveName(name);

    // Digested while the digest text is on its way: a current file then costs
    // the longer of the two instead of their sum.
    LocalDigest localDigest(target);
    int attempts = 0;
    bool notPublished = false;
    const std::string digestText = FetchDigest(run, rules, digestUrl, attempts, notPublished);
    if (notPublished) {
        Trace("%s: not published", name);
        return RefreshOutcome::kNotPublished;
    }
    // After a pause the file may have changed; it is compared as it is now.
    const std::string localText = attempts == 1 ? localDigest.Take() : localDigest.TakeFresh();

    DigestCheck digestCheck(run, rules, name, archiveUrl, target, archive);
    StatementCheck statementCheck(run, rules, name, archiveUrl, target);
    Verifier& verifier = Signing(run) ? static_cast<Verifier&>(statementCheck) : digestCheck;

    const bool hasPublishedDigest = localText == digestText;
    if (hasPublishedDigest && verifier.DigestSuffices()) {
        // An archive kept from a cut download is of no use any more.
        WayOf(run).DropKept(run.stagingFolder.c_str(), name);
        return RefreshOutcome::kCurrent;
    }
    if (!hasPublishedDigest && rules.Refuses(digestText)) {
        Trace("%s: the one published failed before, not fetched again", name);
        return RefreshOutcome::kStop;
    }
    switch (verifier.BeforeArchive()) {
    case Verifier::Ready::kGoOn:
        break;
    case Verifier::Ready::kStopped:
        return RefreshOutcome::kStop;
    case Verifier::Ready::kRefused:
        return Refuse(run, rules, name, verifier.fault());
    }
    if (hasPublishedDigest && verifier.InstalledPasses()) return RefreshOutcome::kCurrent;
    if (!rules.MayInstall(run.stagingFolder.c_str())) return RefreshOutcome::kStop;

    const Installed installed = InstallNew(run, rules, verifier, name, target, localText, digestText, archiveUrl);
    if (installed.result == InstallResult::kInstalled) return RefreshOutcome::kInstalled;
    // The box may stay up for as long as the player likes, and a launcher
    // ended meanwhile must not leave the archive behind.
    archive.Remove();
    return TellNotInstalled(run, rules, name, installed, verifier.fault());
}

}  // namespace kuvaro
