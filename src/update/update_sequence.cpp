#include "update/update_sequence.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "diag/trace.h"
#include "http/download.h"
#include "http/proxy_discovery.h"
#include "http/service_host.h"
#include "layout/message_text.h"
#include "layout/published_layout.h"
#include "platform/wide_text.h"
#include "update/fetch_ahead.h"
#include "update/graphics_library.h"
#include "update/launch_client.h"
#include "update/launcher_results.h"
#include "update/message_box.h"
#include "update/patch_update.h"
#include "update/proxy_prompt.h"
#include "update/refresh_file.h"
#include "update/release_keys.h"
#include "update/resource_info.h"
#include "update/resumed_archive.h"
#include "update/retry.h"
#include "update/self_update.h"
#include "update/signed_files.h"
#include "update/staging_file.h"
#include "update/texts.h"

namespace kuvaro {
namespace {

// The verified statement of the last resource information acted on, kept
// beside the program files and their statements, so that one uninstall
// removes them all.
std::wstring KeptResourceInfoPath(const std::wstring& appFolder) {
    std::wstring path = appFolder;
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    return path + WideName(StatementName(kResourceInfoName));
}

// Each attempt starts from nothing: a body broken off by a failed attempt
// must not become the head of the next one's text.
std::int32_t FetchText(const std::string& url, std::string& text, RequestContext& context) {
    text.clear();
    return DownloadToString(url.c_str(), text, nullptr, &context);
}

// With release keys, an attempt counts only once the text's statement has
// verified; a refused one is retried like a failed request, so a forged
// message is never shown and a forged address never used. `trusted` tells
// whether the text may be acted on (always, without keys).
std::string FetchResourceInfo(const UpdateRun& run, const std::vector<PublicKey>& keys, bool& trusted,
                              RequestContext& context) {
    const std::string url = ResourceInfoUrl(ServiceHost());
    const std::string statementUrl = url + kStatementSuffix;
    const std::wstring keptPath = KeptResourceInfoPath(run.appFolder);
    std::string text;
    const bool fetched = RetryWhileRunning(run.window, run.running, &context, [&] {
        const std::int32_t result = FetchText(url, text, context);
        if (result != 0 || keys.empty()) return result;
        std::string statement;
        const std::int32_t statementResult = FetchText(statementUrl, statement, context);
        bool alreadyKept = false;
        const StatementFault fault =
            statementResult == 0
                ? CheckResourceInfoStatement(text, statement, keys, keptPath, ReleaseFloor(), alreadyKept)
                : StatementFault::kMissing;
        if (fault == StatementFault::kNone) {
            // Kept before it is acted on, so that no older one is taken
            // later. Not kept, it only leaves the earlier floor standing:
            // the text is used all the same.
            if (!alreadyKept) {
                const std::uint32_t error =
                    KeepStatement(statement, keptPath, run.appFolder.c_str(), run.running);
                if (error != 0)
                    Trace("resource information: statement not kept, error=%lu", static_cast<unsigned long>(error));
            }
            return std::int32_t{0};
        }
        Trace("resource information: %s", StatementFaultText(fault));
        return kResourceInfoStatementRefused;
    });
    trusted = keys.empty() || fetched;
    return text;
}

// The server's text is read as the service publishes it, Shift_JIS, unless
// it is UTF-8 with characters beyond ASCII; either way it is shown through
// the wide-character box, so it reads the same on any system code page.
void ShowServerMessage(HWND window, const std::string& message) {
    const UINT codePage = MessageEncodingOf(message) == MessageEncoding::kUtf8 ? CP_UTF8 : kShiftJisCodePage;
    ShowBoxInCodePage(window, message, codePage, kWindowTitle, MB_OK);
}

// Where the window put a program file.
const std::wstring& TargetOf(const UpdateRun& run, const ProgramFile& file) {
    return std::strcmp(file.name, kClientFileName) == 0 ? run.clientPath : run.graphicsLibraryPath;
}

}  // namespace

UpdateOutcome RunUpdateSequence(const UpdateRun& run) {
    // Every request of the run sees the window close through this one object,
    // so the grace after the close is counted once for them all.
    Cancellation cancel(run.running);
    // The player's proxy settings are read once, at the first request, and
    // every request of the run goes by them.
    PlayerRoutes routes;
    SystemSignInPrompt prompt(run.window);
    SavedProxySignIn signIn(&prompt);
    RequestContext context;
    context.cancel = &cancel;
    context.routes = &routes;
    context.signIn = &signIn;
    const std::vector<PublicKey>& keys = ReleaseKeys();
    bool trusted = false;
    ResourceInfo info = ClassifyResourceInfo(FetchResourceInfo(run, keys, trusted, context));
    // The window was closed before a verified text came: nothing to act on.
    if (!trusted) return UpdateOutcome::kStopped;
    // A launcher handed the run has shown here that it can reach the
    // service and verify what it says: the one it replaces may end now.
    if (run.handover) run.handover->AnnounceReady();
    if (info.kind == ResourceInfoKind::kMessage && run.running->load()) {
        ShowServerMessage(run.window, info.value);
        run.progress->CloseWindow();
        return UpdateOutcome::kFinished;
    }
    // What a launcher ended hard left behind. The start lock is held for the
    // whole life of the process (a background fetch has stopped for this
    // start), so none of it belongs to a launcher at work. Built to resume,
    // an archive kept for the next start is kept with its point; built to
    // fetch ahead, so are the downloads made ahead and what they kept.
    const bool fetchesAhead = PredownloadBuilt();
    std::unique_ptr<KeptAhead> keptAhead;
    if (fetchesAhead) {
        AheadFolders folders;
        folders.app = run.appFolder;
        folders.launcher = AheadLauncherFolder();
        keptAhead.reset(new KeptAhead(folders,
                                      info.kind == ResourceInfoKind::kBaseAddress ? info.value : std::string(),
                                      BuiltArrival()));
    }
    if (keptAhead)
        SweepStagingFiles(run.appFolder.c_str(), true, keptAhead->Keeps());
    else
        SweepStagingFiles(run.appFolder.c_str(), BuiltArrival().KeepsAcrossStarts());

    // A closed window or an empty text goes on with an empty base address.
    RefreshRun refresh;
    refresh.baseAddress = info.kind == ResourceInfoKind::kBaseAddress ? std::move(info.value) : std::string();
    refresh.window = run.window;
    refresh.running = run.running;
    refresh.context = &context;
    refresh.stagingFolder = run.appFolder;
    refresh.releaseKeys = &keys;
    refresh.releaseFloor = ReleaseFloor();
    refresh.arrival = keptAhead ? &keptAhead->Way() : &BuiltArrival();

    refresh.sink = run.byteSink;
    // Before the program files: a newer launcher takes over the whole run,
    // and this one must not have started the client first.
    if (UpdateLauncher(refresh, run.handover, keptAhead ? &keptAhead->LauncherKeeps() : nullptr) ==
        SelfUpdateOutcome::kHandedOver) {
        run.progress->CloseWindow();
        return UpdateOutcome::kFinished;
    }

    // The one program file that is not required is the graphics library:
    // the system's own copy is used wherever it loads.
    const bool graphicsLibraryLoads = GraphicsLibraryLoads();
    run.progress->ShowStepCount(static_cast<int>(std::size(kProgramFiles)));
    int step = 0;
    for (auto file = std::rbegin(kProgramFiles); file != std::rend(kProgramFiles); ++file) {
        run.progress->ShowStep(++step);
        if (!file->required && graphicsLibraryLoads) continue;
        const RefreshOutcome outcome = RefreshFile(refresh, file->name, TargetOf(run, *file).c_str());
        if (outcome == RefreshOutcome::kFatal) return UpdateOutcome::kNoTemporaryFile;
        if (outcome != RefreshOutcome::kCurrent && outcome != RefreshOutcome::kInstalled)
            return UpdateOutcome::kStopped;
    }

    LaunchRequest launch;
    launch.window = run.window;
    launch.running = run.running;
    launch.clientPath = run.clientPath;
    launch.appFolder = run.appFolder;
    launch.baseAddress = std::move(refresh.baseAddress);
    launch.context = &context;
    const bool started = LaunchClient(launch);
    if (run.end) {
        run.end->clientStarted = started;
        run.end->baseAddress = launch.baseAddress;
        run.end->appFolder = run.appFolder;
        run.end->clientPath = run.clientPath;
        run.end->graphicsLibraryPath = run.graphicsLibraryPath;
    }
    run.progress->CloseWindow();
    return UpdateOutcome::kFinished;
}

}  // namespace kuvaro
