#include "update/resumed_archive.h"

#include "layout/published_layout.h"
#include "platform/unique_handle.h"
#include "platform/write_all.h"
#include "update/replace_file.h"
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
        if (WriteAll(file_, data, size)) {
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

// The bytes of the point file at `path`, at most `limit` and one more.
bool ReadPointBytes(const std::wstring& path, std::size_t limit, std::string& bytes) {
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return false;
    bytes.assign(limit + 1, '\0');
    DWORD read = 0;
    if (!::ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr)) return false;
    bytes.resize(read);
    return true;
}

// The point kept at `path`, false when there is none that decodes.
bool ReadPoint(const std::wstring& path, ResumePoint& point) {
    std::string bytes;
    return ReadPointBytes(path, kMaxResumePointBytes, bytes) && DecodeResumePoint(bytes, point);
}

bool ReadPoint(const std::wstring& path, UnpackPoint& point) {
    std::string bytes;
    return ReadPointBytes(path, kMaxUnpackPointBytes, bytes) && DecodeUnpackPoint(bytes, point);
}

// Deletes the point for `name` in `folder` and the file it names, of
// either kind; a point that does not decode goes alone.
void DropPoint(const std::wstring& folder, const std::string& name) {
    const std::uint32_t number = ResumePointNumber(name);
    const std::wstring path = InFolder(folder, number);
    std::uint32_t named = number;
    ResumePoint archive;
    UnpackPoint unpack;
    if (ReadPoint(path, archive) && archive.name == name) named = archive.archive;
    else if (ReadPoint(path, unpack) && unpack.name == name) named = unpack.output;
    ::DeleteFileW(path.c_str());
    if (named != number && named != (number ^ 1u)) ::DeleteFileW(InFolder(folder, named).c_str());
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

// A new, empty file under a staging name in `folder` that is neither the
// point's for `pointNumber` nor the one its saves are written under; empty
// when none could be made.
std::wstring NewKeptFile(const std::wstring& folder, std::uint32_t pointNumber, std::uint32_t& number) {
    return CreateStagingFileIn(folder, number, MAX_PATH, [pointNumber](std::uint32_t unique) {
        return unique == pointNumber || unique == (pointNumber ^ 1u);
    });
}

// Writes `bytes` as the point for `pointNumber`: beside it first and
// renamed over it, so that a hard end leaves the old point or the new one,
// and a torn new one fails its checksum anyway.
void WritePoint(const std::wstring& folder, std::uint32_t pointNumber, const std::string& bytes) {
    const std::wstring point = InFolder(folder, pointNumber);
    const std::wstring written = InFolder(folder, pointNumber ^ 1u);
    if (WriteWholeFile(written.c_str(), bytes) != 0) {
        ::DeleteFileW(written.c_str());
        return;
    }
    if (!::MoveFileExW(written.c_str(), point.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        ::DeleteFileW(written.c_str());
}

std::int32_t DownloadInto(const char* url, const wchar_t* path, ResumeState& state, IBindStatusCallback* sink,
                          RequestContext* context, KeptArchive* keeper) {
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
        state.length = 0;
        if (!target.StartOver()) return target.error();
    }
    LARGE_INTEGER none = {};
    if (!::SetFilePointerEx(file.get(), none, nullptr, FILE_END)) return DownloadResult(LastError());
    return DownloadResuming(url, target, state, sink, context);
}

}  // namespace

std::int32_t DownloadFileResuming(const char* url, const wchar_t* path, ResumeState& state,
                                  IBindStatusCallback* sink, RequestContext* context) {
    return DownloadInto(url, path, state, sink, context, nullptr);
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
            state_.length = found.length;
            resumedAt_ = saved_ = found.taken;
            return;
        }
        file.reset();
    }
    // For another file, another release, with its archive gone, or a point
    // of the other kind.
    DropPoint(folder_, name);
    std::uint32_t number = 0;
    archivePath_ = NewKeptFile(folder_, pointNumber, number);
    if (archivePath_.empty()) return;
    point_.name = name;
    point_.digestText = digestText;
    point_.archive = number;
}

std::int32_t KeptArchive::Download(const char* url, IBindStatusCallback* sink, RequestContext* context) {
    const std::int32_t result = DownloadInto(url, archivePath_.c_str(), state_, sink, context, this);
    // Closed by now: flushed through a handle of its own, then counted.
    if (result != 0 && FlushFile(archivePath_)) Save(state_.taken);
    return result;
}

bool KeptArchive::HasPoint() const { return ::GetFileAttributesW(pointPath_.c_str()) != INVALID_FILE_ATTRIBUTES; }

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
    point_.length = state_.length;
    point_.taken = taken;
    const std::string bytes = EncodeResumePoint(point_);
    // Nothing to go on from: a point that is there would name older bytes.
    if (bytes.empty() || taken == 0) {
        ::DeleteFileW(pointPath_.c_str());
        return;
    }
    WritePoint(folder_, ResumePointNumber(point_.name), bytes);
}

void KeptArchive::Remove() {
    ::DeleteFileW(pointPath_.c_str());
    if (!archivePath_.empty()) ::DeleteFileW(archivePath_.c_str());
}

void KeptArchive::Drop(const wchar_t* folder, const std::string& name) {
    const std::wstring point = InFolder(folder, ResumePointNumber(name));
    if (::GetFileAttributesW(point.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    DropPoint(folder, name);
}

bool ResumedUnpack::Put(const char* data, std::size_t size) { return unpack().Put(data, size); }

bool ResumedUnpack::StartOver() {
    // The point names bytes that are about to be written over.
    if (keeper_) keeper_->StartedOver();
    // The old one closed first: the new one empties the same file.
    unpack_.reset();
    unpack_.reset(new StreamedUnpack(path_, limit_));
    Made();
    return unpack_->error() == 0;
}

StreamedUnpack& ResumedUnpack::unpack() {
    if (!unpack_) {
        unpack_.reset(new StreamedUnpack(path_, limit_));
        Made();
    }
    return *unpack_;
}

void ResumedUnpack::GoOn(std::unique_ptr<StreamedUnpack> unpack) {
    unpack_ = std::move(unpack);
    Made();
}

void ResumedUnpack::Made() {
    if (keeper_)
        unpack_->SavePoints(KeptUnpack::kSavePointBytes, [this](const GzipPoint& point) { keeper_->Saved(point); });
}

KeptUnpack::KeptUnpack(const wchar_t* folder, const std::string& name, const std::string& digestText,
                       const std::string& statement, std::uint64_t limit)
    : folder_(folder) {
    const std::uint32_t pointNumber = ResumePointNumber(name);
    pointPath_ = InFolder(folder_, pointNumber);
    UnpackPoint found;
    if (ReadPoint(pointPath_, found) && found.name == name && found.digestText == digestText &&
        found.statement == statement && found.output != pointNumber && found.output != (pointNumber ^ 1u)) {
        std::wstring path = InFolder(folder_, found.output);
        WIN32_FILE_ATTRIBUTE_DATA data;
        // What the output holds past the point may be anything a hard end
        // or a lost cache left; the unpack cuts it off and writes it again.
        if (::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) &&
            ((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) >= found.gzip.unpacked) {
            std::unique_ptr<StreamedUnpack> unpack(new StreamedUnpack(path.c_str(), limit, found.gzip));
            if (unpack->error() == 0) {
                output_.reset(new StagingFile(StagingFile::Existing(), std::move(path)));
                target_.reset(new ResumedUnpack(output_->path(), limit, this));
                target_->GoOn(std::move(unpack));
                point_ = found;
                state_.validator = found.validator;
                state_.length = found.length;
                state_.taken = resumedAt_ = found.gzip.offset;
                return;
            }
        }
    }
    DropPoint(folder_, name);
    std::uint32_t number = 0;
    std::wstring path = NewKeptFile(folder_, pointNumber, number);
    if (path.empty()) return;
    output_.reset(new StagingFile(StagingFile::Existing(), std::move(path)));
    target_.reset(new ResumedUnpack(output_->path(), limit, this));
    point_.name = name;
    point_.digestText = digestText;
    point_.statement = statement;
    point_.output = number;
}

void KeptUnpack::Saved(const GzipPoint& point) {
    point_.validator = state_.validator;
    point_.length = state_.length;
    point_.gzip = point;
    const std::string bytes = EncodeUnpackPoint(point_);
    // Nothing to go on from: a point that is there would name older bytes.
    if (bytes.empty()) {
        ::DeleteFileW(pointPath_.c_str());
        return;
    }
    WritePoint(folder_, ResumePointNumber(point_.name), bytes);
}

void KeptUnpack::StartedOver() { ::DeleteFileW(pointPath_.c_str()); }

void KeptUnpack::Remove() { ::DeleteFileW(pointPath_.c_str()); }

bool KeptUnpack::HasPoint() const { return ::GetFileAttributesW(pointPath_.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace kuvaro
