#include "update/resumed_archive.h"

#include "layout/published_layout.h"
#include "platform/unique_handle.h"
#include "update/staging_name.h"

namespace kuvaro {
namespace {

std::int32_t LastError() {
    const DWORD code = ::GetLastError();
    return code != 0 ? static_cast<std::int32_t>(code) : kShortWrite;
}

// The stored archive, written at its end. With a keeper, each piece
// written is reported with the bytes the file then holds: the state counts
// a piece only once Put has returned.
class ArchiveFile final : public ResumableTarget {
public:
    ArchiveFile(HANDLE file, const ResumeState& state, KeptArchive* keeper)
        : file_(file), state_(state), keeper_(keeper) {}
    bool Put(const char* data, std::size_t size) override {
        DWORD written = 0;
        if (::WriteFile(file_, data, static_cast<DWORD>(size), &written, nullptr) && written == size) {
            if (keeper_) keeper_->Reached(file_, state_.taken + size);
            return true;
        }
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
    const ResumeState& state_;
    KeptArchive* keeper_;
    std::int32_t error_ = 0;
};

std::wstring InFolder(const std::wstring& folder, std::uint32_t number) {
    return folder + L'\\' + WideName(StagingFileName(number));
}

// The point kept at `path`, false when there is none that decodes.
bool ReadPoint(const std::wstring& path, ResumePoint& point) {
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return false;
    std::string bytes(kMaxResumePointBytes + 1, '\0');
    DWORD read = 0;
    if (!::ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr)) return false;
    bytes.resize(read);
    return DecodeResumePoint(bytes, point);
}

bool SetSize(HANDLE file, std::uint64_t size) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
}

bool FlushFile(const std::wstring& path) {
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    return file && ::FlushFileBuffers(file.get()) != FALSE;
}

// Names already taken are stepped over, as for a staging file; this many
// tries means something else is wrong.
constexpr int kNameAttempts = 16;

std::int32_t DownloadInto(const char* url, const wchar_t* path, ResumeState& state, IBindStatusCallback* sink,
                          Cancellation* cancel, KeptArchive* keeper) {
    // Made before the first exchange, as DownloadToFile makes it: the file
    // exists also when the download then fails.
    UniqueFile file(::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr));
    if (!file) return DownloadResult(LastError());
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(file.get(), &size)) return DownloadResult(LastError());
    ArchiveFile target(file.get(), state, keeper);
    if (static_cast<std::uint64_t>(size.QuadPart) != state.taken) {
        state.taken = 0;
        state.validator.clear();
        if (!target.StartOver()) return target.error();
    }
    LARGE_INTEGER none = {};
    if (!::SetFilePointerEx(file.get(), none, nullptr, FILE_END)) return DownloadResult(LastError());
    return DownloadResuming(url, target, state, sink, cancel);
}

}  // namespace

std::int32_t DownloadFileResuming(const char* url, const wchar_t* path, ResumeState& state,
                                  IBindStatusCallback* sink, Cancellation* cancel) {
    return DownloadInto(url, path, state, sink, cancel, nullptr);
}

KeptArchive::KeptArchive(const wchar_t* folder, const std::string& name, const std::string& digestText)
    : folder_(folder) {
    const std::uint32_t pointNumber = ResumePointNumber(name);
    pointPath_ = InFolder(folder_, pointNumber);
    ResumePoint found;
    if (ReadPoint(pointPath_, found)) {
        const std::wstring archive = InFolder(folder_, found.archive);
        UniqueFile file(found.archive == pointNumber || found.name != name || found.digestText != digestText
                            ? nullptr
                            : ::CreateFileW(archive.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            0, nullptr));
        LARGE_INTEGER size = {};
        // What the archive holds past the point may be anything a hard end
        // or a lost cache left; cut off, it is fetched again.
        if (file && ::GetFileSizeEx(file.get(), &size) && static_cast<std::uint64_t>(size.QuadPart) >= found.taken &&
            SetSize(file.get(), found.taken)) {
            archivePath_ = archive;
            point_ = found;
            state_.validator = found.validator;
            state_.taken = found.taken;
            resumedAt_ = saved_ = found.taken;
            return;
        }
        file.reset();
        // For another file, another release, or with its archive gone.
        ::DeleteFileW(pointPath_.c_str());
        if (found.archive != pointNumber) ::DeleteFileW(archive.c_str());
    } else {
        ::DeleteFileW(pointPath_.c_str());
    }
    auto unique = static_cast<std::uint32_t>(::GetTickCount() ^ (::GetCurrentProcessId() << 16));
    for (int attempt = 0; attempt < kNameAttempts; ++attempt, ++unique) {
        // Never the point's own name, nor the one its saves are written under.
        if (unique == pointNumber || unique == (pointNumber ^ 1u)) continue;
        const std::wstring candidate = InFolder(folder_, unique);
        if (candidate.size() >= MAX_PATH) return;
        UniqueFile file(::CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        if (file) {
            archivePath_ = candidate;
            point_.name = name;
            point_.digestText = digestText;
            point_.archive = unique;
            return;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return;
    }
}

std::int32_t KeptArchive::Download(const char* url, IBindStatusCallback* sink, Cancellation* cancel) {
    const std::int32_t result = DownloadInto(url, archivePath_.c_str(), state_, sink, cancel, this);
    // Closed by now: flushed through a handle of its own, then counted.
    if (result != 0 && FlushFile(archivePath_)) Save(state_.taken);
    return result;
}

void KeptArchive::Reached(HANDLE file, std::uint64_t taken) {
    // Started over: the point names bytes that are being written over.
    if (taken < saved_) {
        saved_ = 0;
        ::DeleteFileW(pointPath_.c_str());
    }
    if (taken - saved_ < kSavePointBytes) return;
    if (::FlushFileBuffers(file)) Save(taken);
}

void KeptArchive::Save(std::uint64_t taken) {
    saved_ = taken;
    point_.validator = state_.validator;
    point_.taken = taken;
    const std::string bytes = EncodeResumePoint(point_);
    // Nothing to go on from: a point that is there would name older bytes.
    if (bytes.empty() || taken == 0) {
        ::DeleteFileW(pointPath_.c_str());
        return;
    }
    // Written beside it and renamed over it: a hard end leaves the old
    // point or the new one, and a torn new one fails its checksum anyway.
    const std::wstring written = InFolder(folder_, ResumePointNumber(point_.name) ^ 1u);
    {
        UniqueFile file(::CreateFileW(written.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD count = 0;
        if (!file || !::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr) ||
            count != bytes.size() || !::FlushFileBuffers(file.get())) {
            file.reset();
            ::DeleteFileW(written.c_str());
            return;
        }
    }
    if (!::MoveFileExW(written.c_str(), pointPath_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        ::DeleteFileW(written.c_str());
}

void KeptArchive::Remove() {
    ::DeleteFileW(pointPath_.c_str());
    if (!archivePath_.empty()) ::DeleteFileW(archivePath_.c_str());
}

void KeptArchive::Drop(const wchar_t* folder, const std::string& name) {
    const std::wstring point = InFolder(folder, ResumePointNumber(name));
    ResumePoint found;
    if (!ReadPoint(point, found)) return;
    ::DeleteFileW(point.c_str());
    if (found.archive != ResumePointNumber(name)) ::DeleteFileW(InFolder(folder, found.archive).c_str());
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
