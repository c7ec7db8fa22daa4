#include "shell/progress_sink.h"

#include <commctrl.h>

#include <cstring>

namespace kuvaro {
namespace {

// Written out rather than taken from the uuid library: the sink only ever
// compares them, and their 16-byte values are fixed by the platform.
const GUID kIidBindStatusCallback = {
    0x79EAC9C1, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
const GUID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

bool SameId(REFIID a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

}  // namespace

ProgressSink::ProgressSink(HWND progressBar, const std::atomic<bool>* runningFlag)
    : runningFlag_(runningFlag), progressBar_(progressBar) {}

ProgressSink::~ProgressSink() = default;

HRESULT STDMETHODCALLTYPE ProgressSink::QueryInterface(REFIID iid, void** object) {
    if (!SameId(iid, kIidBindStatusCallback) && !SameId(iid, kIidUnknown)) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    *object = static_cast<IBindStatusCallback*>(this);
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE ProgressSink::AddRef() { return ++refCount_; }

ULONG STDMETHODCALLTYPE ProgressSink::Release() {
    const ULONG count = --refCount_;
    if (count == 0) delete this;
    return count;
}

HRESULT STDMETHODCALLTYPE ProgressSink::OnStartBinding(DWORD, IBinding*) { return S_OK; }
HRESULT STDMETHODCALLTYPE ProgressSink::GetPriority(LONG*) { return S_OK; }
HRESULT STDMETHODCALLTYPE ProgressSink::OnLowResource(DWORD) { return S_OK; }

HRESULT STDMETHODCALLTYPE ProgressSink::OnProgress(ULONG progress, ULONG progressMax,
                                                    ULONG statusCode, LPCWSTR) {
    if (statusCode == BINDSTATUS_DOWNLOADINGDATA) {
        if (!runningFlag_->load()) return E_ABORT;
        // Asynchronous: the window thread may be blocked waiting for this
        // very thread while it destroys the window.
        HWND window = GetParent(progressBar_);
        if (!IsWindowVisible(window)) ShowWindowAsync(window, SW_SHOW);
    } else if (statusCode != BINDSTATUS_ENDDOWNLOADDATA) {
        return S_OK;
    }
    // Posted, never sent, for the same reason; a bar that is gone already
    // makes the posts fail, which changes nothing for the download.
    PostMessageA(progressBar_, PBM_SETRANGE32, 0, static_cast<LPARAM>(progressMax));
    PostMessageA(progressBar_, PBM_SETPOS, static_cast<WPARAM>(progress), 0);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ProgressSink::OnStopBinding(HRESULT, LPCWSTR) { return S_OK; }
HRESULT STDMETHODCALLTYPE ProgressSink::GetBindInfo(DWORD*, BINDINFO*) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE ProgressSink::OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) {
    return S_OK;
}
HRESULT STDMETHODCALLTYPE ProgressSink::OnObjectAvailable(REFIID, IUnknown*) { return S_OK; }

void WindowProgress::ShowStepCount(int count) {
    PostMessageA(stepBar_, PBM_SETRANGE32, 0, static_cast<LPARAM>(count));
}

void WindowProgress::ShowStep(int step) { PostMessageA(stepBar_, PBM_SETPOS, static_cast<WPARAM>(step), 0); }

void WindowProgress::CloseWindow() { PostMessageA(window_, WM_CLOSE, 0, 0); }

}  // namespace kuvaro
