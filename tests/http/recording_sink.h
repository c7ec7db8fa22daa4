// An IBindStatusCallback that records every call a download makes on it and
// can answer a chosen status-5 call with a non-zero result.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "http/download.h"

namespace kuvaro::test {

struct ProgressCall {
    ULONG progress;
    ULONG progressMax;
    ULONG statusCode;
    bool operator==(const ProgressCall& other) const {
        return progress == other.progress && progressMax == other.progressMax && statusCode == other.statusCode;
    }
};

inline void PrintTo(const ProgressCall& call, std::ostream* out) {
    *out << "{" << call.progress << ", " << call.progressMax << ", " << call.statusCode << "}";
}

class RecordingSink : public IBindStatusCallback {
public:
    // The data call (status 5) with this index, counted from 1, answers
    // `stopResult`; 0 never stops.
    explicit RecordingSink(int stopAtDataCall = 0, HRESULT stopResult = 1)
        : stopAtDataCall_(stopAtDataCall), stopResult_(stopResult) {}
    virtual ~RecordingSink() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding*) override;
    HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override;
    HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override;
    HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode,
                                         LPCWSTR statusText) override;
    HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT, LPCWSTR) override;
    HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD*, BINDINFO*) override;
    HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override;
    HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override;

    ULONG refCount = 1;
    int addRefs = 0;
    int releases = 0;
    int otherCalls = 0;       // any slot the downloads must never call
    bool nonNullText = false;  // a status text was passed
    std::vector<ProgressCall> calls;
    // Every call in order: "AddRef", "Release", or "4", "5", "6".
    std::vector<std::string> sequence;

private:
    int stopAtDataCall_;
    HRESULT stopResult_;
    int dataCalls_ = 0;
};

}  // namespace kuvaro::test
