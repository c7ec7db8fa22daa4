#include "integrity/gzip_stream.h"

#include <zlib.h>

#include <utility>

namespace kuvaro {
namespace {

constexpr unsigned char kGzipMagic[2] = {0x1f, 0x8b};
// 15 window bits plus 16: gzip framing, with the trailer's CRC-32 and
// length checked by zlib itself.
constexpr int kGzipWindowBits = 15 + 16;

}  // namespace

// Owns one zlib inflate state from inflateInit2 to inflateEnd.
struct GzipStream::Inflater {
    z_stream stream{};
    bool ready = false;

    Inflater() { ready = inflateInit2(&stream, kGzipWindowBits) == Z_OK; }
    ~Inflater() {
        if (ready) inflateEnd(&stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

GzipStream::GzipStream(Output output)
    : output_(std::move(output)), inflater_(new Inflater), block_(new unsigned char[kBlockBytes]) {
    if (!inflater_->ready) Fail("zlib could not start");
}

GzipStream::~GzipStream() = default;

bool GzipStream::Fail(std::string reason) {
    mode_ = Mode::kFailed;
    if (error_.empty()) error_ = std::move(reason);
    return false;
}

void GzipStream::Emit(const unsigned char* data, std::size_t length) {
    if (length == 0) return;
    unpacked_ += length;
    output_(data, length);
}

// At the start of the archive and after each member, two bytes tell what
// follows: another member, or (at the start) plain data, or (after a
// member) bytes the reader ignores. They may arrive in separate receives.
bool GzipStream::Decide(const unsigned char*& data, std::size_t& length) {
    while (pendingBytes_ < 2 && length > 0) {
        pending_[pendingBytes_++] = *data++;
        --length;
    }
    if (pendingBytes_ < 2) return true;
    const bool member = pending_[0] == kGzipMagic[0] && pending_[1] == kGzipMagic[1];
    pendingBytes_ = 0;
    if (member) {
        if (mode_ == Mode::kBetweenMembers && inflateReset(&inflater_->stream) != Z_OK)
            return Fail("zlib could not start the next member");
        mode_ = Mode::kMember;
        const unsigned char* magic = pending_;
        std::size_t magicLength = sizeof pending_;
        // The two bytes cannot finish a member; nothing is left over.
        return Inflate(magic, magicLength);
    }
    if (mode_ == Mode::kStart) {
        mode_ = Mode::kPassThrough;
        Emit(pending_, 2);
    } else {
        mode_ = Mode::kTrailing;
    }
    return true;
}

// Inflates until the input is used up or a member ends; on a member's end
// `data` and `length` are left at the bytes after it.
bool GzipStream::Inflate(const unsigned char*& data, std::size_t& length) {
    z_stream& z = inflater_->stream;
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = static_cast<uInt>(length);
    while (true) {
        z.next_out = block_.get();
        z.avail_out = static_cast<uInt>(kBlockBytes);
        const int result = inflate(&z, Z_NO_FLUSH);
        Emit(block_.get(), kBlockBytes - z.avail_out);
        data = z.next_in;
        length = z.avail_in;
        if (result == Z_STREAM_END) {
            mode_ = Mode::kBetweenMembers;
            return true;
        }
        if (result == Z_BUF_ERROR && length == 0) return true;  // wants the next receive
        if (result != Z_OK)
            return Fail(std::string("the gzip data is damaged (") + (z.msg ? z.msg : "zlib error") + ")");
        if (length == 0 && z.avail_out != 0) return true;
    }
}

bool GzipStream::Feed(const unsigned char* data, std::size_t length) {
    if (mode_ == Mode::kFailed) return false;
    packed_ += length;
    return Consume(data, length);
}

bool GzipStream::Consume(const unsigned char* data, std::size_t length) {
    // A loop rather than recursion: one receive may hold thousands of tiny members.
    while (length > 0) {
        switch (mode_) {
            case Mode::kStart:
            case Mode::kBetweenMembers:
                if (!Decide(data, length)) return false;
                break;
            case Mode::kPassThrough:
                Emit(data, length);
                return true;
            case Mode::kMember:
                if (!Inflate(data, length)) return false;
                break;
            case Mode::kTrailing:
                return true;
            case Mode::kFailed:
                return false;
        }
    }
    return true;
}

bool GzipStream::Finish() {
    switch (mode_) {
        case Mode::kFailed:
            return false;
        case Mode::kStart:
            // A single byte is no magic number: the reader copies it.
            Emit(pending_, pendingBytes_);
            pendingBytes_ = 0;
            return true;
        case Mode::kMember:
            return Fail("the archive ends inside its gzip data (cut short)");
        default:
            return true;
    }
}

}  // namespace kuvaro
