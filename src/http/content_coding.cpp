#include "http/content_coding.h"

#include <new>

namespace kuvaro {
namespace {

// Decoded bytes go out in pieces of this size, so one small encoded chunk
// that inflates enormously is refused after a piece, not after all of it.
constexpr std::size_t kPieceBytes = 16384;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr unsigned kDeflateMethod = 8;  // RFC 1950's CM for deflate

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
    return (first & 0x0F) == kDeflateMethod && (first >> 4) + 8 <= kMaxWindowBits &&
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

// Holds the body's bytes, decoded or as they came, to the limit and counts
// them on their way to the decoder's output.
class BodyDecoder::Limited final : public Inflater::Output {
public:
    Limited(BodyDecoder& decoder, BodyDecoder::Output& out) : decoder_(decoder), out_(out) {}

    bool Put(const unsigned char* data, std::size_t size) override {
        if (size > decoder_.maxDecoded_ - decoder_.decoded_) {
            refusal = Status::kTooLarge;
            return false;
        }
        if (!out_.Put(reinterpret_cast<const char*>(data), size)) {
            refusal = Status::kOutputFailed;
            return false;
        }
        decoder_.decoded_ += size;
        return true;
    }

    Status refusal = Status::kOk;

private:
    BodyDecoder& decoder_;
    BodyDecoder::Output& out_;
};

BodyDecoder::BodyDecoder(ContentCoding coding, std::size_t maxDecodedBytes)
    : coding_(coding), maxDecoded_(maxDecodedBytes) {}

BodyDecoder::~BodyDecoder() = default;

BodyDecoder::Status BodyDecoder::Fail(Status status) {
    status_ = status;
    return status;
}

BodyDecoder::Status BodyDecoder::Start(bool zlibWrapper) {
    const int windowBits = coding_ == ContentCoding::kGzip ? kGzipWindowBits
                           : zlibWrapper                    ? kZlibWindowBits
                                                            : kRawDeflateWindowBits;
    inflater_.reset(new (std::nothrow) Inflater(windowBits, kPieceBytes));
    if (!inflater_ || !inflater_->ready()) return Fail(Status::kCorrupt);
    return Status::kOk;
}

BodyDecoder::Status BodyDecoder::Feed(const char* data, std::size_t size, Output& out) {
    if (status_ != Status::kOk || size == 0) return status_;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    switch (coding_) {
    case ContentCoding::kIdentity: {
        Limited limited(*this, out);
        return limited.Put(bytes, size) ? Status::kOk : Fail(limited.refusal);
    }
    case ContentCoding::kUnknown:
        return Fail(Status::kCorrupt);
    case ContentCoding::kGzip:
        if (!inflater_ && Start(false) != Status::kOk) return status_;
        return Inflate(bytes, size, out);
    case ContentCoding::kDeflate:
        break;
    }
    if (inflater_) return Inflate(bytes, size, out);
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
    Limited limited(*this, out);
    while (size > 0) {
        if (!inStream_) {
            // Bytes after the end of a stream: a further gzip member (as gzip
            // itself reads them), or for deflate data that belongs to nothing.
            if (decoded_ > 0 || inflater_->consumed() > 0) {
                if (coding_ != ContentCoding::kGzip) return Fail(Status::kCorrupt);
                if (!inflater_->Reset()) return Fail(Status::kCorrupt);
            }
            inStream_ = true;
        }
        switch (inflater_->Inflate(data, size, limited)) {
        case Inflater::Result::kMore:
            return Status::kOk;
        case Inflater::Result::kStreamEnd:
            inStream_ = false;
            break;
        case Inflater::Result::kStopped:
            return Fail(limited.refusal);
        case Inflater::Result::kDamaged:
            return Fail(Status::kCorrupt);
        }
    }
    return Status::kOk;
}

BodyDecoder::Status BodyDecoder::Finish() {
    if (status_ != Status::kOk) return status_;
    if (coding_ == ContentCoding::kUnknown) return Fail(Status::kCorrupt);
    if (inStream_) return Fail(Status::kCut);
    return Status::kOk;
}

}  // namespace kuvaro
