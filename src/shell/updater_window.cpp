#include "shell/updater_window.h"

#include <shlobj.h>
#include <commctrl.h>

#include <cerrno>
#include <exception>
#include <new>

#include "diag/trace.h"
#include "shell/progress_sink.h"
#include "shell/exit_codes.h"
#include "shell/worker_wait.h"
#include "update/message_box.h"
#include "update/texts.h"
#include "update/update_sequence.h"

namespace kuvaro {
namespace {

constexpr char kProgressBarClass[] = "msctls_progress32";

}  // namespace

LRESULT CALLBACK UpdaterWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* object = static_cast<UpdaterWindow*>(GetPropA(window, kWindowObjectProperty));
    if (object == nullptr) {
        if (message != WM_CREATE) return DefWindowProcA(window, message, wParam, lParam);
        object = new (std::nothrow) UpdaterWindow;
        // Without its object the window would stay hidden with nothing to
        // show or close it: fail the creation, which ends in the creation
        // failure box of the entry point.
        if (object == nullptr) return -1;
        if (!SetPropA(window, kWindowObjectProperty, object)) {
            delete object;
            return -1;
        }
    }
    const LRESULT result = object->HandleMessage(window, message, wParam, lParam);
    if (message == WM_DESTROY) {
        // The property goes first: while the destructor waits for the
        // worker it answers sent messages, and those must get the default
        // handling, not an object that is being destroyed.
        RemovePropA(window, kWindowObjectProperty);
        delete object;
    }
    return result;
}

void UpdaterWindow::RunWorker() noexcept {
    // An update sequence that failed this way simply ends, and the window
    // stays until the user closes it. The trace is the one place that tells
    // such a run from a stopped one.
    try {
        RunUpdate();
    } catch (const std::exception& e) {
        Trace("update ended by an exception: %s", e.what());
    } catch (...) {
        Trace("update ended by an exception");
    }
}

LRESULT UpdaterWindow::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        OnCreate(window, *reinterpret_cast<const CREATESTRUCTA*>(lParam));
        break;
    case WM_TIMER:
        if (wParam == kShowTimerId) {
            KillTimer(window, kShowTimerId);
            ShowWindow(window, SW_SHOW);
        }
        break;
    case WM_KEYUP:
        // On release, so that holding Esc down does nothing yet.
        if (wParam == VK_ESCAPE) PostMessageA(window, WM_CLOSE, 0, 0);
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case kEndProcessMessage:
        PostQuitMessage(static_cast<int>(wParam));
        return 0;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

UpdaterWindow::~UpdaterWindow() {
    running = false;
    if (workerThread.Running()) {
        WaitForWorker(workerThread.get());
        workerThread.Join();
    }
}

void UpdaterWindow::OnCreate(HWND window, const CREATESTRUCTA& create) {
    windowHandle = window;
    if (const auto* start = static_cast<const WindowStart*>(create.lpCreateParams)) {
        handover = start->handover;
        end = start->end;
    }
    const bool showTimerSet = SetTimer(window, kShowTimerId, kShowDelayMs, nullptr) != 0;

    // The shell's result is not trusted; whether the folder exists is. Wide
    // characters: a profile folder named outside the system code page
    // (René on a Japanese Windows) would read back with '?' in its name.
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT,
                                appFolder)))
        appFolder[0] = L'\0';
    if (appFolder[0] == L'\0' || GetFileAttributesW(appFolder) == INVALID_FILE_ATTRIBUTES) {
        FailStartup(kNoAppDataFolderText, kExitNoAppDataFolder);
        return;
    }
    if (!PreparePaths()) {
        FailStartup(kPathTooLongText, kExitPathTooLong);
        return;
    }
    SizeAndCentre(create);
    CreateProgressBars(create.hInstance);

    // Last: the worker reads the paths and finds the bars.
    if (!workerThread.Start([this] { RunWorker(); })) {
        Trace("worker not started, errno=%d", errno);
        // Nothing but the timer would ever show a window without a worker,
        // and a hidden one would hold the process, and the single-instance
        // lock with it, for good: shown, the player can close it.
        if (!showTimerSet) ShowWindow(window, SW_SHOW);
    }
}

std::uint32_t UpdaterWindow::RunUpdate() {
    UpdateRun run;
    run.window = windowHandle;
    run.running = &running;
    WindowProgress progress(windowHandle, GetDlgItem(windowHandle, kStepBarId));
    run.progress = &progress;
    // Kept by the run for its whole length: the downloads only add and
    // drop references of their own.
    ProgressSink byteSink(GetDlgItem(windowHandle, kByteBarId), &running);
    run.byteSink = &byteSink;
    run.appFolder = appFolder;
    run.clientPath = clientPath;
    run.graphicsLibraryPath = graphicsLibraryPath;
    run.handover = handover;
    run.end = end;
    // The message loop ends with the code and the window is then destroyed
    // the ordinary way, so the exit order is kept.
    if (RunUpdateSequence(run) == UpdateOutcome::kNoTemporaryFile)
        PostMessageA(windowHandle, kEndProcessMessage, kExitNoTemporaryFile, 0);
    return 0;
}

bool UpdaterWindow::PreparePaths() {
    for (const wchar_t* name : kAppFolderChain) {
        if (!AppendPathPart(appFolder, name)) return false;
        // Usually there already; a folder that cannot be made shows later as
        // a file that cannot be written.
        CreateDirectoryW(appFolder, nullptr);
    }
    return JoinPath(clientPath, appFolder, WideName(kClientFileName).c_str()) &&
           JoinPath(graphicsLibraryPath, appFolder, WideName(kGraphicsLibraryFileName).c_str());
}

void UpdaterWindow::SizeAndCentre(const CREATESTRUCTA& create) {
    // Widened from the client area, so that it is 320 x 24 whatever the
    // caption and border sizes of the system are.
    RECT frame = {0, 0, kClientWidth, kClientHeight};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(create.style), create.hMenu != nullptr,
                       create.dwExStyle);
    RECT workArea = {};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &workArea, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const int x = workArea.left + (workArea.right - workArea.left - width) / 2;
    const int y = workArea.top + (workArea.bottom - workArea.top - height) / 2;
    SetWindowPos(windowHandle, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void UpdaterWindow::CreateProgressBars(HINSTANCE instance) {
    RECT client = {};
    GetClientRect(windowHandle, &client);
    const int half = client.bottom / 2;
    const DWORD style = WS_CHILD | WS_VISIBLE | PBS_SMOOTH;
    CreateWindowExA(0, kProgressBarClass, nullptr, style, 0, 0, client.right, half, windowHandle,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStepBarId)), instance, nullptr);
    CreateWindowExA(0, kProgressBarClass, nullptr, style, 0, half, client.right, half, windowHandle,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(kByteBarId)), instance, nullptr);
}

void UpdaterWindow::FailStartup(const char* text, int exitCode) {
    // No worker, no bars: the run is over before it began, and an empty
    // window must not appear behind the box.
    KillTimer(windowHandle, kShowTimerId);
    ShowShiftJisBox(windowHandle, text, kWindowTitle, MB_OK);
    // The entry point's message loop ends with this code and then destroys
    // the window; ending the process from here would skip the exit order.
    PostQuitMessage(exitCode);
}

}  // namespace kuvaro
