/*
 * Keeps a log of how a download drives its status callback. AddRef, Release and OnProgress append
 * to one shared sequence, so a test can check their order relative to each other, while the
 * remaining methods only raise otherCalls.
 */
#include "recording_sink.h"

namespace kuvaro::test {

HRESULT RecordingSink::QueryInterface(REFIID, void** object) {
    ++otherCalls;
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG RecordingSink::AddRef() {
    ++addRefs;
    sequence.push_back("AddRef");
    return ++refCount;
}

ULONG RecordingSink::Release() {
    ++releases;
    sequence.push_back("Release");
    // Reaching zero deletes nothing, so the counters stay readable after the last Release.
    return --refCount;
}

HRESULT RecordingSink::OnStartBinding(DWORD, IBinding*) { return ++otherCalls, S_OK; }
HRESULT RecordingSink::GetPriority(LONG*) { return ++otherCalls, S_OK; }
HRESULT RecordingSink::OnLowResource(DWORD) { return ++otherCalls, S_OK; }
HRESULT RecordingSink::OnStopBinding(HRESULT, LPCWSTR) { return ++otherCalls, S_OK; }
HRESULT RecordingSink::GetBindInfo(DWORD*, BINDINFO*) { return ++otherCalls, E_NOTIMPL; }
HRESULT RecordingSink::OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) { return ++otherCalls, S_OK; }
HRESULT RecordingSink::OnObjectAvailable(REFIID, IUnknown*) { return ++otherCalls, S_OK; }

HRESULT RecordingSink::OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode, LPCWSTR statusText) {
    if (statusText) nonNullText = true;
    calls.push_back({progress, progressMax, statusCode});
    sequence.push_back(std::to_string(statusCode));
    // Only data calls advance dataCalls_, because && stops at other codes. With stopAtDataCall_ at
    // 2, the codes 4, 5, 5 return S_OK, S_OK, stopResult_.
    if (statusCode == BINDSTATUS_DOWNLOADINGDATA && ++dataCalls_ == stopAtDataCall_) return stopResult_;
    return S_OK;
}

}  // namespace kuvaro::test
