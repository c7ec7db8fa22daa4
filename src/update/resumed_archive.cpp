#include "update/resumed_archive.h"

#include "platform/unique_handle.h"

namespace kuvaro {
namespace {

std::int32_t LastError() {
    const DWORD code = ::GetLastError();
    return code != 0 ? static_cast<std::int32_t>(code) : kShortWrite;
}

// The stored archive, written at its end.
class ArchiveFile final : public ResumableTarget {
public:
    explicit ArchiveFile(HANDLE file) : file_(file) {}
    bool Put(const char* data, std::size_t size) override {
        DWORD written = 0;
        if (::WriteFile(file_, data, static_cast<DWORD>(size), &written, nullptr) && written == size) return true;
        error_ = LastError();
        return false;
    }
    std::int32_t error() const override { return error_; }
    bool StartOver() override {
        LARGE_INTEGER start = {};
        if (::SetFilePointerEx(file_, start, nullptr, FILE_BEGIN) && ::SetEndOfFile(file_)) return true;
        error_ = LastError();
        return false;
    }

private:
    HANDLE file_;
    std::int32_t error_ = 0;
};

}  // namespace

std::int32_t DownloadFileResuming(const char* url, const wchar_t* path, ResumeState& state,
                                  IBindStatusCallback* sink, Cancellation* cancel) {
    // Made before the first exchange, as DownloadToFile makes it: the file
    // exists also when the download then fails.
    UniqueFile file(::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr));
    if (!file) return static_cast<std::int32_t>(::GetLastError());
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(file.get(), &size)) return LastError();
    ArchiveFile target(file.get());
    if (static_cast<std::uint64_t>(size.QuadPart) != state.taken) {
        state.taken = 0;
        state.validator.clear();
        if (!target.StartOver()) return target.error();
    }
    LARGE_INTEGER none = {};
    if (!::SetFilePointerEx(file.get(), none, nullptr, FILE_END)) return LastError();
    return DownloadResuming(url, target, state, sink, cancel);
}

bool ResumedUnpack::Put(const char* data, std::size_t size) { return unpack().Put(data, size); }

bool ResumedUnpack::StartOver() {
    // The old one closed first: the new one empties the same file.
    unpack_.reset();
    unpack_.reset(new StreamedUnpack(path_, limit_));
    return unpack_->error() == 0;
}

StreamedUnpack& ResumedUnpack::unpack() {
    if (!unpack_) unpack_.reset(new StreamedUnpack(path_, limit_));
    return *unpack_;
}

}  // namespace kuvaro
