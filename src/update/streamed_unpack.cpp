/*
 * Inflates gzip data as it arrives and sends each unpacked piece both to a file and to the running
 * digests. Put feeds the gzip stream, whose output comes back through Write. A file error or a
 * passed limit stays in error_ and makes Put return false, while damaged data only sets damaged_
 * and is reported by Finish. Finish comes last, since it closes the file and ends the digests.
 */
#include "update/streamed_unpack.h"

#include <vector>

#include "platform/write_all.h"

namespace kuvaro {
namespace {

std::int32_t LastError() {
    const DWORD code = ::GetLastError();
    // Never 0, because error_ == 0 means that all is well.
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

StreamedUnpack::StreamedUnpack(const wchar_t* path, std::uint64_t limit, const GzipPoint& point)
    : file_(::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)),
      error_(file_ ? 0 : LastError()),
      limit_(limit),
      gzip_([this](const unsigned char* data, std::size_t length) { Write(data, length); }, point) {
    if (error_ != 0) return;
    // A point past the limit would leave written_ above limit_, and the subtraction in Write would
    // wrap.
    if (!gzip_.error().empty() || point.unpacked > limit_) {
        error_ = ERROR_INVALID_DATA;
        return;
    }
    if (!Digest(point.unpacked)) error_ = LastError();
}

bool StreamedUnpack::Digest(std::uint64_t bytes) {
    constexpr DWORD kReadBytes = 256 * 1024;
    std::vector<unsigned char> buffer(kReadBytes);
    while (written_ < bytes) {
        const std::uint64_t left = bytes - written_;
        const DWORD want = left < kReadBytes ? static_cast<DWORD>(left) : kReadBytes;
        DWORD got = 0;
        // A read of 0 bytes means the file ends before the point.
        if (!::ReadFile(file_.get(), buffer.data(), want, &got, nullptr) || got == 0) return false;
        content_.Unpacked(buffer.data(), got);
        written_ += got;
    }
    // Whatever lay past the point was cut off by its reader; the next byte
    // written is the one after it.
    return ::SetEndOfFile(file_.get()) != FALSE;
}

void StreamedUnpack::SavePoints(std::uint64_t every, GzipStream::Saver saver) {
    gzip_.SavePoints(every, [this, saver](const GzipPoint& point) {
        // If the flush fails, this point is skipped and the unpack goes on.
        if (error_ == 0 && written_ == point.unpacked && ::FlushFileBuffers(file_.get())) saver(point);
    });
}

// With a limit of 100 and 90 written, a piece of 11 bytes is refused whole.
void StreamedUnpack::Write(const unsigned char* data, std::size_t length) {
    if (error_ != 0) return;
    // Checked before the write: the file never holds a byte past the limit.
    if (length > limit_ - written_) {
        error_ = kPastLimit;
        return;
    }
    if (!WriteAll(file_.get(), data, length)) {
        error_ = LastError();
        return;
    }
    written_ += length;
    content_.Unpacked(data, length);
}

bool StreamedUnpack::Put(const char* data, std::size_t size) {
    if (error_ == 0 && !damaged_ && !gzip_.Feed(reinterpret_cast<const unsigned char*>(data), size))
        damaged_ = true;
    // Write returns nothing, so its failure during Feed shows only here.
    return error_ == 0;
}

StreamedUnpack::Result StreamedUnpack::Finish(ContentDigests& digests) {
    if (!damaged_ && !gzip_.Finish()) damaged_ = true;
    // Closed before anyone flushes, measures or moves the file.
    file_.reset();
    // Run for damaged data too, so the digests are filled in either way.
    const bool hashed = content_.Finish(digests);
    if (damaged_) return Result::kDamaged;
    return hashed ? Result::kUnpacked : Result::kHashFailed;
}

}  // namespace kuvaro
