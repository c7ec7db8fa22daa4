// A program file's archive fetched by attempts that go on from where the
// one before was cut, for a launcher built with resumed downloads
// (KUVARO_RESUME): into the stored archive without release keys, into the
// streamed unpack with them.
#pragma once

#include <cstdint>
#include <memory>

#include <urlmon.h>

#include "http/resumed_download.h"
#include "update/streamed_unpack.h"

namespace kuvaro {

// Whether this launcher was built to resume downloads; defined by the
// build's resume setting object (kuvaro_resume_object).
bool ResumeBuilt();

// One attempt at the archive into the file at `path`, as DownloadToFile
// makes it, but keeping the bytes an earlier attempt with the same `state`
// left there when the server sends the rest. A file whose size is not what
// `state` says it holds (changed in between) is emptied and fetched whole.
std::int32_t DownloadFileResuming(const char* url, const wchar_t* path, ResumeState& state,
                                  IBindStatusCallback* sink, Cancellation* cancel);

// The streamed unpack of one archive across attempts: the inflate state,
// the digests and the file written so far outlive a cut attempt, and are
// made new (the file emptied) only when the archive must come whole.
class ResumedUnpack final : public ResumableTarget {
public:
    // Nothing is opened until the first piece or StartOver; the unpack
    // writes to `path` (which outlives this) at most `limit` bytes.
    ResumedUnpack(const wchar_t* path, std::uint64_t limit) : path_(path), limit_(limit) {}

    bool Put(const char* data, std::size_t size) override;
    std::int32_t error() const override { return unpack_ ? unpack_->error() : 0; }
    bool StartOver() override;

    // The unpack the bytes went to; made empty when none has come yet.
    StreamedUnpack& unpack();

private:
    const wchar_t* path_;
    std::uint64_t limit_;
    std::unique_ptr<StreamedUnpack> unpack_;
};

}  // namespace kuvaro
