#include "update/fetch_ahead.h"

#include <windows.h>
#include <urlmon.h>

#include <vector>

#include "diag/trace.h"
#include "http/download.h"
#include "http/proxy_discovery.h"
#include "http/service_host.h"
#include "http/url.h"
#include "integrity/file_md5.h"
#include "layout/published_layout.h"
#include "layout/staged_release.h"
#include "platform/unique_handle.h"
#include "update/graphics_library.h"
#include "update/handover.h"
#include "update/patch_update.h"
#include "update/rate_limit.h"
#include "update/refresh_file.h"
#include "update/release_keys.h"
#include "update/replace_file.h"
#include "update/resource_info.h"
#include "update/self_update.h"
#include "update/signed_files.h"
#include "update/staging_file.h"
#include "update/staging_name.h"
#include "update/unpacked_content.h"
#include "update/wait_while_running.h"

namespace kuvaro {
namespace {

// Enough for the pauses to be few, small enough that a line shared with a
// game or a call never sees more than a moment at full speed.
constexpr std::uint64_t kBurstBytes = 64 * 1024;
constexpr DWORD kDigestBlockBytes = 64 * 1024;

std::wstring InFolder(const std::wstring& folder, std::uint32_t number) {
    return folder + L'\\' + WideName(StagingFileName(number));
}

std::wstring RecordPath(const std::wstring& folder) { return InFolder(folder, AheadRecordNumber()); }

// The record kept in `folder`; false when there is none that decodes.
bool ReadRecord(const std::wstring& folder, AheadRecord& record) {
    UniqueFile file(::CreateFileW(RecordPath(folder).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  0, nullptr));
    if (!file) return false;
    std::string bytes(kMaxAheadRecordBytes + 1, '\0');
    DWORD read = 0;
    if (!::ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr)) return false;
    bytes.resize(read);
    return DecodeAheadRecord(bytes, record);
}

// Written beside the record and renamed over it, so that a hard end leaves
// the old record or the new one, and a torn new one fails its sum anyway.
bool WriteRecord(const std::wstring& folder, const AheadRecord& record, const std::atomic<bool>* running) {
    const std::string bytes = EncodeAheadRecord(record);
    if (bytes.empty()) return false;
    StagingFile written(folder.c_str());
    if (!written.created() || WriteWholeFile(written.path(), bytes) != 0) return false;
    return MoveIntoPlace(written.path(), RecordPath(folder).c_str(), running) == 0;
}

bool IsLauncher(const std::string& name) { return name == kLauncherFileName; }

// Where the copy of file `name` lies: beside its target, so that taking it
// is a rename; the launcher's own beside the launcher.
const std::wstring& FolderFor(const AheadFolders& folders, const std::string& name) {
    return IsLauncher(name) ? folders.launcher : folders.app;
}

// The record, its copies and the points of the downloads made ahead go.
void DropAll(const AheadFolders& folders, const AheadRecord* record, const char* why) {
    if (record) {
        for (const AheadFile& file : record->files)
            if (file.state == AheadState::kKept && !FolderFor(folders, file.name).empty())
                ::DeleteFileW(InFolder(FolderFor(folders, file.name), file.kept).c_str());
        Trace("fetched ahead: %s is dropped, %s", record->release.c_str(), why);
    }
    ::DeleteFileW(RecordPath(folders.app).c_str());
    const ArrivalWay& way = AheadArrival(PatchesBuilt());
    for (const ProgramFile& file : kProgramFiles) way.DropKept(folders.app.c_str(), file.name);
    if (!folders.launcher.empty()) way.DropKept(folders.launcher.c_str(), kLauncherFileName);
}

// The whole content of a kept copy, digested as an unpack digests what it
// writes.
StreamedUnpack::Result DigestFile(const wchar_t* path, ContentDigests& digests) {
    UniqueFile file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return StreamedUnpack::Result::kDamaged;
    UnpackedContent content;
    std::vector<unsigned char> block(kDigestBlockBytes);
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file.get(), block.data(), kDigestBlockBytes, &read, nullptr)) {
            ContentDigests ignored;
            content.Finish(ignored);
            return StreamedUnpack::Result::kDamaged;
        }
        if (read == 0) break;
        content.Unpacked(block.data(), read);
    }
    return content.Finish(digests) ? StreamedUnpack::Result::kUnpacked : StreamedUnpack::Result::kHashFailed;
}

// A copy fetched ahead, taken as an arrival that is there already. Its file
// goes with this unless it took the target's place.
class KeptCopyArrival final : public UnpackedArrival {
public:
    KeptCopyArrival(const ArchiveRequest& request, std::wstring path)
        : request_(request), staging_(StagingFile::Existing(), std::move(path)) {}

    ArrivalOutcome Bring() override {
        if (!request_.run->running->load()) return {ArrivalResult::kStopped, 0};
        Trace("%s: the copy fetched ahead is checked, no archive fetched", request_.name);
        return {ArrivalResult::kDone, 0};
    }
    StagingFile& staging() override { return staging_; }
    // Without release keys the MD5 alone is compared: the SHA-256 beside it
    // would only cost the switch its time.
    StreamedUnpack::Result Finish(ContentDigests& digests) override {
        if (request_.statementText != nullptr) return DigestFile(staging_.path(), digests);
        digests.md5Text = ComputeFileMd5Hex(staging_.path());
        return SizeOf(staging_.path(), digests.size) ? StreamedUnpack::Result::kUnpacked
                                                     : StreamedUnpack::Result::kDamaged;
    }

private:
    const ArchiveRequest& request_;
    StagingFile staging_;
};

// Reads the live statement of the resource information, kept by the run.
std::wstring KeptResourceInfoPath(const std::wstring& appFolder) {
    return appFolder + L'\\' + WideName(StatementName(kResourceInfoName));
}

// The program files a refresh would bring: the graphics library only where
// the system's own does not load.
std::vector<const ProgramFile*> WantedFiles() {
    std::vector<const ProgramFile*> wanted;
    const bool graphicsLibraryLoads = GraphicsLibraryLoads();
    for (const ProgramFile& file : kProgramFiles)
        if (file.required || !graphicsLibraryLoads) wanted.push_back(&file);
    return wanted;
}

// The staged pointer, one attempt: a background fetch has nothing to wait
// for, and the next start asks again.
PointerAnswer ReadPointer(const std::wstring& appFolder, RequestContext& context, std::string& staged) {
    const std::string url = ServiceOrigin(ServiceHost()) + StagedReleasePath();
    std::string text;
    const std::int32_t result = DownloadToString(url.c_str(), text, nullptr, &context);
    if (result == kHttpNotFound) return PointerAnswer::kWithdrawn;
    if (result != 0) {
        Trace("fetched ahead: no staged pointer, result=%ld", static_cast<long>(result));
        return PointerAnswer::kUnknown;
    }
    const std::vector<PublicKey>& keys = ReleaseKeys();
    if (!keys.empty()) {
        std::string statement;
        const std::int32_t statementResult =
            DownloadToString((url + kStatementSuffix).c_str(), statement, nullptr, &context);
        const StatementFault fault =
            statementResult == 0
                ? CheckStagedPointerStatement(text, statement, keys, KeptResourceInfoPath(appFolder), ReleaseFloor())
                : StatementFault::kMissing;
        if (fault != StatementFault::kNone) {
            Trace("fetched ahead: staged pointer: %s", StatementFaultText(fault));
            return PointerAnswer::kUnknown;
        }
    }
    std::string parent;
    std::uint64_t release = 0;
    if (!ReleaseNamedByStagedPointer(text, parent, release)) return PointerAnswer::kWithdrawn;
    staged = ClassifyResourceInfo(text).value;
    return PointerAnswer::kNames;
}

// The pace of every download of the fetch: the system's tick count, the
// pause ended by a stop. Data calls of a stopped fetch are refused, as the
// window's sink refuses them once the window has gone.
class PacedSink final : public IBindStatusCallback {
public:
    PacedSink(const std::atomic<bool>* running, std::uint64_t rate) : running_(running), limit_(rate, kBurstBytes) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the fetch's stack for the whole fetch: the downloads only add
    // and drop references of their own.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }
    HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG, ULONG statusCode, LPCWSTR) override {
        if (statusCode == BINDSTATUS_BEGINDOWNLOADDATA) {
            at_ = progress;
            return S_OK;
        }
        if (statusCode != BINDSTATUS_DOWNLOADINGDATA) return S_OK;
        if (!running_->load()) return E_ABORT;
        const ULONG taken = progress >= at_ ? progress - at_ : 0;
        at_ = progress;
        for (std::uint32_t pause = limit_.Took(taken, ::GetTickCount()); pause != 0 && running_->load();
             pause = limit_.Took(0, ::GetTickCount()))
            WaitWhileRunning(pause, running_);
        return running_->load() ? S_OK : E_ABORT;
    }
    HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD*, BINDINFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

private:
    const std::atomic<bool>* running_;
    RateLimit limit_;
    ULONG at_ = 0;
    ULONG references_ = 1;
};

// The rules of a file fetched ahead: checked as a program file is, but its
// place is a copy beside the target under a staging name, the statement of
// the installed file stays the floor, and a refusal is traced instead of
// shown, remembered for the release only when it is one of the published
// file.
//
// The launcher's own file is fetched as its own update checks it: a staged
// folder may leave it out, and a folder that takes no file (installed for
// all users) is found out before anything is fetched.
class AheadRules final : public FileRules {
public:
    AheadRules(const std::wstring& folder, const char* name) : folder_(folder), name_(name) {}

    bool MayBeUnpublished() const override { return IsLauncher(name_); }
    bool Refuses(const std::string& digestText) override {
        digestText_ = digestText;
        return false;
    }
    bool MayInstall(const wchar_t* stagingFolder) override {
        if (!IsLauncher(name_)) return true;
        StagingFile probe(stagingFolder);
        if (probe.created()) return true;
        Trace("fetched ahead: %s not fetched: its folder takes no new file, error=%lu", name_, ::GetLastError());
        return false;
    }
    Placement Place(const wchar_t* staged, const wchar_t*, const std::atomic<bool>*) override {
        std::uint32_t number = 0;
        const std::wstring copy = CreateStagingFileIn(folder_, number);
        if (copy.empty()) return {PlaceResult::kFailed, static_cast<std::uint32_t>(::GetLastError())};
        std::uint64_t size = 0;
        const std::string digest = ComputeFileMd5Hex(staged);
        if (!::MoveFileExW(staged, copy.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            const DWORD error = ::GetLastError();
            ::DeleteFileW(copy.c_str());
            return {IsDiskFull(error) ? PlaceResult::kDiskFull : PlaceResult::kFailed, error};
        }
        if (!SizeOf(copy, size)) size = 0;
        kept_.name = name_;
        kept_.state = AheadState::kKept;
        kept_.digestText = digest;
        kept_.kept = number;
        kept_.size = size;
        placed_ = true;
        return {PlaceResult::kPlaced, 0};
    }
    // Only a verdict on the published bytes is remembered: a full disk, a
    // held file or a failed write may pass, and the next run goes on with
    // what the download kept.
    void Tell(HWND, const std::string& text, const char*, UINT, Refusal refusal) override {
        const std::string firstLine = text.substr(0, text.find('\r'));
        if (refusal == Refusal::kOfTheFile) {
            refused_ = true;
            Trace("fetched ahead: %s refused: %s", name_, firstLine.c_str());
            return;
        }
        Trace("fetched ahead: %s not fetched for now: %s", name_, firstLine.c_str());
    }
    bool KeepsStatements() const override { return false; }

    // What the record keeps of the file after the refresh ended with `outcome`;
    // false when nothing (a stopped fetch, to go on with next time).
    bool Recorded(RefreshOutcome outcome, AheadFile& file) const {
        file = AheadFile();
        file.name = name_;
        file.digestText = kNoDigest;
        if (outcome == RefreshOutcome::kInstalled && placed_) {
            file = kept_;
            return true;
        }
        if (outcome == RefreshOutcome::kCurrent) {
            file.state = AheadState::kCurrent;
            return true;
        }
        if (outcome == RefreshOutcome::kNotPublished) {
            file.state = AheadState::kUnpublished;
            return true;
        }
        if (refused_) {
            file.state = AheadState::kRefused;
            if (!digestText_.empty()) file.digestText = digestText_;
            return true;
        }
        return false;
    }

private:
    const std::wstring& folder_;
    const char* name_;
    std::string digestText_;
    AheadFile kept_;
    bool placed_ = false;
    bool refused_ = false;
};

// Never shown: a background fetch has no window to own a box. Every path
// that would show one goes through the rules' Tell; this stays for the rest.
int NoBox(HWND, const std::string& text, const char*, UINT) {
    Trace("fetched ahead: %s", text.substr(0, text.find('\r')).c_str());
    return IDOK;
}

// The whole process below the player's foreground work, threads and file
// access alike, for as long as the fetch runs. Where the system has no
// background mode the process at least takes the idle class.
class BackgroundMode {
public:
    BackgroundMode() {
        on_ = ::SetPriorityClass(::GetCurrentProcess(), PROCESS_MODE_BACKGROUND_BEGIN) != FALSE;
        if (on_) {
            Trace("fetched ahead: in the background mode");
            return;
        }
        const DWORD error = ::GetLastError();
        const bool idle = ::SetPriorityClass(::GetCurrentProcess(), IDLE_PRIORITY_CLASS) != FALSE;
        Trace("fetched ahead: no background mode, error=%lu; %s", static_cast<unsigned long>(error),
              idle ? "at idle priority" : "at normal priority");
    }
    ~BackgroundMode() {
        if (on_) ::SetPriorityClass(::GetCurrentProcess(), PROCESS_MODE_BACKGROUND_END);
    }
    BackgroundMode(const BackgroundMode&) = delete;
    BackgroundMode& operator=(const BackgroundMode&) = delete;

private:
    bool on_ = false;
};

}  // namespace

std::wstring AheadLauncherFolder() {
    if (!SelfUpdateBuilt()) return std::wstring();
    const std::wstring self = OwnProgramPath();
    const std::wstring::size_type separator = self.find_last_of(L"\\/");
    if (self.empty() || separator == std::wstring::npos) return std::wstring();
    return self.substr(0, separator);
}

void FetchAhead(const AheadRun& run) {
    BackgroundMode background;
    Cancellation cancel(run.running);
    PlayerRoutes routes;
    // Saved sign-ins only: with the window gone nobody could answer a prompt.
    SavedProxySignIn signIn;
    RequestContext context;
    context.cancel = &cancel;
    context.routes = &routes;
    context.signIn = &signIn;
    // A proxy's refusal is the foreground run's to tell.
    context.refusalTold = true;

    const std::wstring& folder = run.appFolder;
    AheadFolders folders;
    folders.app = folder;
    folders.launcher = AheadLauncherFolder();
    // A launcher handed the run still runs from its staging copy: its own
    // file is fetched ahead at the next start, from the installed one.
    const std::wstring self = OwnProgramPath();
    const bool ownFile = !folders.launcher.empty() && !IsStagingFileName(self.substr(folders.launcher.size() + 1));
    std::string staged;
    const PointerAnswer answer = ReadPointer(folder, context, staged);
    AheadRecord record;
    bool recorded = ReadRecord(folder, record);
    switch (recorded ? JudgeKeptAfterPointer(record.release, answer, staged) : KeptAfterPointer::kGoOn) {
    case KeptAfterPointer::kKeep:
        return;
    case KeptAfterPointer::kDrop:
        DropAll(folders, &record, answer == PointerAnswer::kNames ? "another release is staged" : "none is staged");
        recorded = false;
        break;
    case KeptAfterPointer::kGoOn:
        break;
    }
    if (answer != PointerAnswer::kNames) {
        // A download cut before anything was recorded goes as well.
        if (answer == PointerAnswer::kWithdrawn) DropAll(folders, nullptr, "");
        return;
    }
    if (staged == run.liveAddress) return;
    const std::vector<const ProgramFile*> wanted = WantedFiles();
    std::vector<std::string> names;
    for (const ProgramFile* file : wanted) names.push_back(file->name);
    if (ownFile) names.push_back(kLauncherFileName);
    if (recorded && AheadComplete(record, names)) {
        Trace("fetched ahead: %s is on the disk already", staged.c_str());
        return;
    }
    if (!recorded) {
        record = AheadRecord();
        record.release = staged;
    }
    Trace("fetched ahead: %s is fetched at most %llu bytes a second", staged.c_str(),
          static_cast<unsigned long long>(PredownloadRate()));

    PacedSink sink(run.running, PredownloadRate());
    RefreshRun refresh;
    refresh.baseAddress = staged;
    refresh.running = run.running;
    refresh.sink = &sink;
    refresh.context = &context;
    refresh.stagingFolder = folder;
    refresh.releaseKeys = &ReleaseKeys();
    refresh.releaseFloor = ReleaseFloor();
    refresh.showBox = NoBox;
    refresh.arrival = &AheadArrival(PatchesBuilt());
    // One file into its copy beside `target`, recorded; false when the fetch
    // ends here (stopped, or to be tried at a later run).
    const auto fetchOne = [&](const RefreshRun& fileRun, const char* name, const std::wstring& target) {
        if (FindAheadFile(record, name) != nullptr) return true;
        if (!run.running->load()) return false;
        AheadRules rules(fileRun.stagingFolder, name);
        const RefreshOutcome outcome = RefreshFile(fileRun, rules, name, target.c_str());
        AheadFile kept;
        if (!rules.Recorded(outcome, kept)) return false;
        record.files.push_back(kept);
        if (!WriteRecord(folder, record, run.running)) {
            // Unrecorded, a copy would be swept at the next start.
            Trace("fetched ahead: the record is not written, error=%lu", ::GetLastError());
            if (kept.state == AheadState::kKept) ::DeleteFileW(InFolder(fileRun.stagingFolder, kept.kept).c_str());
            return false;
        }
        if (kept.state == AheadState::kKept)
            Trace("fetched ahead: %s kept as %s", name, StagingFileName(kept.kept).c_str());
        return true;
    };
    for (const ProgramFile* file : wanted)
        if (!fetchOne(refresh, file->name, file->required ? run.clientPath : run.graphicsLibraryPath)) return;
    // Last: the game's own files matter most before the switch. The copy
    // lies beside the launcher, where the handover renames it.
    if (ownFile) {
        RefreshRun own = refresh;
        own.stagingFolder = folders.launcher;
        fetchOne(own, kLauncherFileName, self);
    }
}

// At the switch: the run's way, with the copies of the record first.
class KeptAhead::SwitchWay final : public ArrivalWay {
public:
    SwitchWay(const AheadRecord& record, const ArrivalWay& built) : record_(record), built_(built) {}

    std::unique_ptr<StoredArrival> Stored(const ArchiveRequest& request) const override {
        return built_.Stored(request);
    }
    std::unique_ptr<UnpackedArrival> Unpacked(const ArchiveRequest& request) const override {
        return built_.Unpacked(request);
    }
    const PatchStep* Patch() const override { return built_.Patch(); }
    bool KeepsAcrossStarts() const override { return built_.KeepsAcrossStarts(); }
    void DropKept(const wchar_t* folder, const char* name) const override { built_.DropKept(folder, name); }

    // Only a copy of the published digest, whole: anything else is not
    // even read, and the normal path runs. The digest is taken again all
    // the same, as the copy may have changed on the disk since. The copy
    // lies in the folder of the run that refreshes its file (the launcher's
    // own beside the launcher), where the fetch made it.
    std::unique_ptr<UnpackedArrival> KeptCopy(const ArchiveRequest& request) const override {
        const AheadFile* file = FindAheadFile(record_, request.name);
        if (file == nullptr || file->state != AheadState::kKept || file->digestText != request.digestText)
            return nullptr;
        std::wstring path = InFolder(request.run->stagingFolder, file->kept);
        std::uint64_t size = 0;
        if (!SizeOf(path, size) || size != file->size) {
            Trace("%s: the copy fetched ahead is not there whole", request.name);
            ::DeleteFileW(path.c_str());
            return nullptr;
        }
        return std::unique_ptr<UnpackedArrival>(new KeptCopyArrival(request, std::move(path)));
    }

private:
    AheadRecord record_;
    const ArrivalWay& built_;
};

KeptAhead::KeptAhead(const AheadFolders& folders, const std::string& liveAddress, const ArrivalWay& built)
    : built_(built) {
    AheadRecord record;
    if (!ReadRecord(folders.app, record)) return;
    switch (JudgeKeptAtStart(record.release, liveAddress)) {
    case KeptAtStart::kDrop:
        // Left out of the sweep's keeps, the copies go with it.
        DropAll(folders, &record, "the live release is past it");
        return;
    case KeptAtStart::kSwitch:
        Trace("fetched ahead: %s is live, its copies are taken", record.release.c_str());
        switchWay_.reset(new SwitchWay(record, built));
        break;
    case KeptAtStart::kKeep:
        break;
    }
    // One folder may be both: a launcher installed beside the client.
    const bool oneFolder = !folders.launcher.empty() &&
                           ::CompareStringOrdinal(folders.app.c_str(), -1, folders.launcher.c_str(), -1, TRUE) ==
                               CSTR_EQUAL;
    keeps_.insert(WideName(StagingFileName(AheadRecordNumber())));
    for (const AheadFile& file : record.files) {
        if (file.state != AheadState::kKept) continue;
        const std::wstring name = WideName(StagingFileName(file.kept));
        if (IsLauncher(file.name)) launcherKeeps_.insert(name);
        if (!IsLauncher(file.name) || oneFolder) keeps_.insert(name);
    }
    if (oneFolder) launcherKeeps_.insert(keeps_.begin(), keeps_.end());
}

KeptAhead::~KeptAhead() = default;

const ArrivalWay& KeptAhead::Way() const { return switchWay_ ? static_cast<const ArrivalWay&>(*switchWay_) : built_; }

}  // namespace kuvaro
