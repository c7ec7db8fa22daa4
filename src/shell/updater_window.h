// The updater window: a small captioned popup with two progress bars, bound
// to one UpdaterWindow object that owns the application paths, the `running`
// flag and the worker thread running the update sequence.
//
// Threads: the window thread creates, drives and destroys the object; the
// worker only reads it (and `running`), and asks things of the window by
// posted messages or asynchronous show requests. Destroying the window
// clears `running` and waits for the worker, so the worker never outlives
// the object it reads.
#pragma once

#include <atomic>
#include <cstdint>

#include <winsock2.h>
#include <windows.h>

#include "platform/thread.h"
#include "update/handover.h"
#include "update/update_sequence.h"
#include "shell/app_paths.h"
#include "update/texts.h"

namespace kuvaro {

constexpr char kUpdaterWindowClass[] = "WC_KUVARO_WIN_APP_UPDATE";
constexpr char kClientWindowClass[] = "WC_KUVARO_WIN_APP_MAIN";
constexpr char kWindowObjectProperty[] = "this";

constexpr DWORD kUpdaterWindowStyle = WS_POPUP | WS_BORDER | WS_DLGFRAME | WS_SYSMENU;
constexpr DWORD kUpdaterWindowExStyle = WS_EX_TOOLWINDOW;
constexpr int kClientWidth = 320;
constexpr int kClientHeight = 24;
constexpr int kStepBarId = 3001;  // upper half: which program file
constexpr int kByteBarId = 3002;  // lower half: bytes of the current download
constexpr UINT_PTR kShowTimerId = 100;
constexpr UINT kShowDelayMs = 1000;
// Posted by the worker after a fatal error's box: the first argument is the
// process exit code. The message loop ends with it, and the window is then
// destroyed the ordinary way, so the exit order is kept.
constexpr UINT kEndProcessMessage = WM_APP + 1;

// The window's creation parameter, owned by the entry point, which
// outlives the window: what the launcher that started this one handed
// over, and where the run leaves what the process does once the window has
// gone. Either may be null, and so may the whole.
struct WindowStart {
    Handover* handover = nullptr;
    RunEnd* end = nullptr;
};

// The window procedure of the registered class: creates the object at
// WM_CREATE and destroys it at WM_DESTROY.
LRESULT CALLBACK UpdaterWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The worker and the progress sink poll it while the window thread clears it.
static_assert(sizeof(std::atomic<bool>) == 1, "`running` is a one-byte flag");

class UpdaterWindow {
public:
    UpdaterWindow() = default;
    UpdaterWindow(const UpdaterWindow&) = delete;
    UpdaterWindow& operator=(const UpdaterWindow&) = delete;

    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Clears `running`, waits for the worker without a time limit, closes
    // its handle. Runs on the window thread inside WM_DESTROY.
    virtual ~UpdaterWindow();

    // The update sequence, on the worker thread. Its result is not used.
    std::uint32_t RunUpdate();
    // The worker thread's body: RunUpdate, with whatever it throws traced.
    void RunWorker() noexcept;

    Thread workerThread;
    std::atomic<bool> running{true};
    HWND windowHandle = nullptr;
    wchar_t appFolder[kPathBufferChars] = {};
    wchar_t clientPath[kPathBufferChars] = {};
    wchar_t graphicsLibraryPath[kPathBufferChars] = {};
    // What the launcher that started this one handed over (the window's
    // creation parameter); owned by the entry point, which outlives the window.
    Handover* handover = nullptr;
    // Where the run leaves its end (WindowStart::end); null: nobody asks.
    RunEnd* end = nullptr;

private:
    void OnCreate(HWND window, const CREATESTRUCTA& create);
    bool PreparePaths();
    void SizeAndCentre(const CREATESTRUCTA& create);
    void CreateProgressBars(HINSTANCE instance);
    void FailStartup(const char* text, int exitCode);
};

}  // namespace kuvaro
