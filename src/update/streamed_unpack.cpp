#include "update/streamed_unpack.h"

namespace kuvaro {
namespace {

std::int32_t LastError() {
    const DWORD code = ::GetLastError();
    return code != 0 ? static_cast<std::int32_t>(code) : kShortWrite;
}

}  // namespace

StreamedUnpack::StreamedUnpack(const wchar_t* path, std::uint64_t limit)
    : file_(::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr)),
      // Taken at once: making the members after it may change the last error.
      error_(file_ ? 0 : LastError()),
      limit_(limit),
      gzip_([this](const unsigned char* data, std::size_t length) { Write(data, length); }) {}

void StreamedUnpack::Write(const unsigned char* data, std::size_t length) {
    if (error_ != 0) return;
    // Checked before the write: the file never holds a byte past the limit.
    if (length > limit_ - written_) {
        error_ = kPastLimit;
        return;
    }
    DWORD written = 0;
    if (!::WriteFile(file_.get(), data, static_cast<DWORD>(length), &written, nullptr) || written != length) {
        error_ = LastError();
        return;
    }
    written_ += length;
    content_.Unpacked(data, length);
}

bool StreamedUnpack::Put(const char* data, std::size_t size) {
    if (error_ == 0 && !damaged_ && !gzip_.Feed(reinterpret_cast<const unsigned char*>(data), size))
        damaged_ = true;
    return error_ == 0;
}

StreamedUnpack::Result StreamedUnpack::Finish(ContentDigests& digests) {
    if (!damaged_ && !gzip_.Finish()) damaged_ = true;
    // Closed before anyone flushes, measures or moves the file.
    file_.reset();
    const bool hashed = content_.Finish(digests);
    if (damaged_) return Result::kDamaged;
    return hashed ? Result::kUnpacked : Result::kHashFailed;
}

}  // namespace kuvaro
