#include <winsock2.h>
#include <windows.h>

#include <iterator>

#include "diag/launcher_log.h"
#include "platform/unique_handle.h"
#include "shell/exit_codes.h"
#include "shell/library_search.h"
#include "shell/startup.h"
#include "shell/updater_window.h"
#include "update/ahead_turn.h"
#include "update/fetch_ahead.h"
#include "update/handover.h"
#include "update/message_box.h"
#include "update/self_update.h"
#include "update/update_sequence.h"

namespace {

// Constructed in this order before WinMain and destroyed in reverse after
// it; both live in this one file so that the order is the language's.
kuvaro::WinsockStartup winsockStartup;
kuvaro::WindowClassRegistration windowClassRegistration;

// The background fetch, for as long as no start asks it to stop.
void FetchAheadInTurn(const kuvaro::RunEnd& end, kuvaro::UniqueMutex& startLock) {
    kuvaro::AheadTurn turn(startLock);
    if (!turn.began()) return;
    kuvaro::AheadRun run;
    run.appFolder = end.appFolder;
    run.clientPath = end.clientPath;
    run.graphicsLibraryPath = end.graphicsLibraryPath;
    run.liveAddress = end.baseAddress;
    run.running = turn.running();
    kuvaro::FetchAhead(run);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    using namespace kuvaro;

    // Before anything loads a library by name: a file planted in whatever
    // folder the launcher was started from must never be loaded.
    RemoveCurrentFolderFromDllSearch();

    // A running client wins over a running launcher.
    if (HWND client = FindWindowA(kClientWindowClass, nullptr)) {
        ShowWindow(client, SW_SHOWNORMAL);
        SetForegroundWindow(client);
        return 0;
    }
    // Started by the launcher it replaces, it holds the lock already, and
    // that one's window may still be there.
    Handover handover = SelfUpdateBuilt() ? Handover::Receive() : Handover();
    UniqueMutex lock;
    if (handover.received()) {
        lock = handover.TakeLock();
    } else {
        if (FindWindowA(kUpdaterWindowClass, nullptr) != nullptr) return 0;
        lock.reset(CreateMutexA(nullptr, FALSE, kSingleInstanceLock));
        if (GetLastError() == ERROR_ALREADY_EXISTS) return 0;
        // A fetch ahead left from an earlier start gives way before this
        // one touches the folder they share.
        if (PredownloadBuilt()) StopFetchAhead();
    }
    // The launcher that goes to work starts the player's log, beside the
    // application folder: its chain without the last name.
    StartLauncherLog(KUVARO_LAUNCHER_VERSION, kAppFolderChain, std::size(kAppFolderChain) - 1);

    RunEnd end;
    WindowStart start;
    start.handover = &handover;
    start.end = &end;
    HWND window = CreateWindowExA(kUpdaterWindowExStyle, kUpdaterWindowClass, kWindowTitle,
                                  kUpdaterWindowStyle, 0, 0, 0, 0, nullptr, nullptr, instance,
                                  &start);
    if (window == nullptr) return ShowShiftJisBox(nullptr, kNoWindowText, kWindowTitle, MB_OK);
    // The launcher it replaces ends only once the update worker has told it
    // that this one has taken over the run; until then it waits, and goes
    // on with the run itself if this one never does.

    MSG message = {};
    BOOL got;
    while ((got = GetMessageA(&message, nullptr, 0, 0)) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // After a fatal start-up error the loop ends while the window still
    // exists; its destruction frees the object (and waits for any worker).
    if (IsWindow(window)) DestroyWindow(window);
    // Closed before it took over: the launcher it replaces must not take
    // that for a new launcher that cannot work.
    static_assert(static_cast<std::uint32_t>(kExitClosedBeforeTakingOver) == kClosedBeforeTakingOver,
                  "one code on both sides of a handover");
    if (got == 0 && static_cast<int>(message.wParam) == kExitNormal && handover.received() && !handover.announced())
        return kExitClosedBeforeTakingOver;
    const int exitCode = got == 0 ? static_cast<int>(message.wParam) : 1;
    // The client is up and the window gone: the staged release, if any,
    // comes now, in the background, while the start lock is free for the
    // next start.
    if (PredownloadBuilt() && end.clientStarted) FetchAheadInTurn(end, lock);
    return exitCode;
}
