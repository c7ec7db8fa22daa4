// The sink that a download into a file reports to: it moves the updater
// window's byte progress bar, shows the window at the first data block, and
// turns a destroyed window into a cancelled download. Called on the worker
// thread only; it never waits for the window thread.
#pragma once

#include <atomic>

#include <winsock2.h>
#include <windows.h>
#include <urlmon.h>

#include "update/run_progress.h"

namespace kuvaro {

class ProgressSink : public IBindStatusCallback {
public:
    // Neither argument is owned: the window object outlives every call,
    // because its destruction clears the flag and then waits for the worker.
    ProgressSink(HWND progressBar, const std::atomic<bool>* runningFlag);
    virtual ~ProgressSink();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    // Deletes the sink when the count reaches 0; the worker keeps its own
    // reference for the whole run, so its stack instance never gets there.
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD reserved, IBinding* binding) override;
    HRESULT STDMETHODCALLTYPE GetPriority(LONG* priority) override;
    HRESULT STDMETHODCALLTYPE OnLowResource(DWORD reserved) override;
    // 0 to go on, E_ABORT once the window has been destroyed (data calls only).
    HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode,
                                         LPCWSTR statusText) override;
    HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR error) override;
    HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* bindFlags, BINDINFO* bindInfo) override;
    HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD flags, DWORD size, FORMATETC* format,
                                              STGMEDIUM* medium) override;
    HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID iid, IUnknown* object) override;

    ULONG refCount() const { return refCount_; }

private:
    const std::atomic<bool>* runningFlag_;
    HWND progressBar_;
    ULONG refCount_ = 1;
};

// The update run's steps on the updater window's step bar, and its close
// at the end, as posted messages: the window thread may be waiting for the
// worker while it destroys the window, and posts to a window that is gone
// fail without a word.
class WindowProgress final : public RunProgress {
public:
    // Neither handle is owned; both may be gone by the time of a call.
    WindowProgress(HWND window, HWND stepBar) : window_(window), stepBar_(stepBar) {}
    virtual ~WindowProgress() = default;

    void ShowStepCount(int count) override;
    void ShowStep(int step) override;
    void CloseWindow() override;

private:
    HWND window_;
    HWND stepBar_;
};

}  // namespace kuvaro
