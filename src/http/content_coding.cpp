#include "http/content_coding.h"

#include <new>

#include <zlib.h>

namespace kuvaro {
namespace {

// Decoded bytes go out in pieces of this size, so one small encoded chunk
// that inflates enormously is refused after a piece, not after all of it.
constexpr std::size_t kPieceBytes = 16384;

constexpr int kMaxWindowBits = 15;
constexpr int kGzipWindowBits = 16 + kMaxWindowBits;  // zlib's flag for a gzip wrapper
constexpr int kRawWindowBits = -kMaxWindowBits;       // zlib's flag for no wrapper at all

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string LowerTrimmed(const std::string& text, std::size_t from, std::size_t to) {
    while (from < to && IsBlank(text[from])) ++from;
    while (to > from && IsBlank(text[to - 1])) --to;
    std::string token;
    for (std::size_t i = from; i < to; ++i) token.push_back(Lower(text[i]));
    return token;
}

// RFC 1950, 2.2: compression method 8 with a window of at most 32 KiB, and a
// check value that makes the first two bytes a multiple of 31. Raw deflate
// sent under the name "deflate" (as some servers do) only rarely starts so.
bool StartsZlibStream(unsigned char first, unsigned char second) {
    return (first & 0x0F) == Z_DEFLATED && (first >> 4) + 8 <= kMaxWindowBits &&
           ((static_cast<unsigned>(first) << 8) | second) % 31 == 0;
}

}  // namespace

ContentCoding ParseContentCoding(const std::string& value) {
    ContentCoding found = ContentCoding::kIdentity;
    int codings = 0;
    std::size_t from = 0;
    for (;;) {
        std::size_t to = value.find(',', from);
        if (to == std::string::npos) to = value.size();
        const std::string token = LowerTrimmed(value, from, to);
        if (!token.empty() && token != "identity" && token != "none") {
            ++codings;
            if (token == "gzip" || token == "x-gzip")
                found = ContentCoding::kGzip;
            else if (token == "deflate")
                found = ContentCoding::kDeflate;
            else
                found = ContentCoding::kUnknown;
        }
        if (to == value.size()) break;
        from = to + 1;
    }
    // Codings applied one over the other are not offered, so not read.
    return codings > 1 ? ContentCoding::kUnknown : found;
}

BodyDecoder::BodyDecoder(ContentCoding coding, std::size_t maxDecodedBytes)
    : coding_(coding), maxDecoded_(maxDecodedBytes) {}

BodyDecoder::~BodyDecoder() {
    if (stream_) {
        inflateEnd(stream_);
        delete stream_;
    }
}

BodyDecoder::Status BodyDecoder::Fail(Status status) {
    status_ = status;
    return status;
}

BodyDecoder::Status BodyDecoder::Start(bool zlibWrapper) {
    stream_ = new (std::nothrow) z_stream_s();
    if (!stream_) return Fail(Status::kCorrupt);
    const int windowBits = coding_ == ContentCoding::kGzip ? kGzipWindowBits
                           : zlibWrapper                    ? kMaxWindowBits
                                                            : kRawWindowBits;
    if (inflateInit2(stream_, windowBits) != Z_OK) {
        delete stream_;
        stream_ = nullptr;
        return Fail(Status::kCorrupt);
    }
    return Status::kOk;
}

BodyDecoder::Status BodyDecoder::Feed(const char* data, std::size_t size, Output& out) {
    if (status_ != Status::kOk || size == 0) return status_;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    switch (coding_) {
    case ContentCoding::kIdentity:
        if (size > maxDecoded_ - decoded_) return Fail(Status::kTooLarge);
        if (!out.Put(data, size)) return Fail(Status::kOutputFailed);
        decoded_ += size;
        return Status::kOk;
    case ContentCoding::kUnknown:
        return Fail(Status::kCorrupt);
    case ContentCoding::kGzip:
        if (!stream_ && Start(false) != Status::kOk) return status_;
        return Inflate(bytes, size, out);
    case ContentCoding::kDeflate:
        break;
    }
    if (stream_) return Inflate(bytes, size, out);
    // The wrapper shows in the first two bytes, which may come apart.
    if (!holdingFirst_ && size == 1) {
        firstByte_ = bytes[0];
        holdingFirst_ = true;
        inStream_ = true;
        return Status::kOk;
    }
    const unsigned char first = holdingFirst_ ? firstByte_ : bytes[0];
    const unsigned char second = holdingFirst_ ? bytes[0] : bytes[1];
    if (Start(StartsZlibStream(first, second)) != Status::kOk) return status_;
    if (holdingFirst_) {
        holdingFirst_ = false;
        const unsigned char held = firstByte_;
        if (Inflate(&held, 1, out) != Status::kOk) return status_;
    }
    return Inflate(bytes, size, out);
}

BodyDecoder::Status BodyDecoder::Inflate(const unsigned char* data, std::size_t size, Output& out) {
    unsigned char piece[kPieceBytes];
    stream_->next_in = const_cast<unsigned char*>(data);
    stream_->avail_in = static_cast<uInt>(size);
    for (;;) {
        if (!inStream_ && stream_->avail_in > 0) {
            // Bytes after the end of a stream: a further gzip member (as gzip
            // itself reads them), or for deflate data that belongs to nothing.
            if (decoded_ > 0 || stream_->total_in > 0) {
                if (coding_ != ContentCoding::kGzip) return Fail(Status::kCorrupt);
                if (inflateReset(stream_) != Z_OK) return Fail(Status::kCorrupt);
            }
            inStream_ = true;
        }
        stream_->next_out = piece;
        stream_->avail_out = sizeof piece;
        const int code = inflate(stream_, Z_NO_FLUSH);
        const std::size_t produced = sizeof piece - stream_->avail_out;
        if (produced > 0) {
            if (produced > maxDecoded_ - decoded_) return Fail(Status::kTooLarge);
            if (!out.Put(reinterpret_cast<const char*>(piece), produced)) return Fail(Status::kOutputFailed);
            decoded_ += produced;
        }
        if (code == Z_STREAM_END) {
            inStream_ = false;
            if (stream_->avail_in == 0) return Status::kOk;
            continue;
        }
        // Z_BUF_ERROR: no progress was possible, that is, all input is used.
        if (code == Z_BUF_ERROR) return Status::kOk;
        if (code != Z_OK) return Fail(Status::kCorrupt);
        if (stream_->avail_in == 0 && stream_->avail_out != 0) return Status::kOk;
    }
}

BodyDecoder::Status BodyDecoder::Finish() {
    if (status_ != Status::kOk) return status_;
    if (coding_ == ContentCoding::kUnknown) return Fail(Status::kCorrupt);
    if (inStream_) return Fail(Status::kCut);
    return Status::kOk;
}

}  // namespace kuvaro
