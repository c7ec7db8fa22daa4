#include "integrity/gzip_stream.h"

#include <utility>

namespace kuvaro {
namespace {

constexpr unsigned char kGzipMagic[2] = {0x1f, 0x8b};

}  // namespace

GzipStream::GzipStream(Output output) : output_(std::move(output)), inflater_(kGzipWindowBits, kBlockBytes) {
    if (!inflater_.ready()) Fail("zlib could not start");
}

GzipStream::~GzipStream() = default;

bool GzipStream::Unpacked::Put(const unsigned char* data, std::size_t length) {
    stream_.Emit(data, length);
    return true;
}

bool GzipStream::Fail(std::string reason) {
    mode_ = Mode::kFailed;
    if (error_.empty()) error_ = std::move(reason);
    return false;
}

void GzipStream::Emit(const unsigned char* data, std::size_t length) {
    if (length == 0) return;
    unpackedBytes_ += length;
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
        if (mode_ == Mode::kBetweenMembers && !inflater_.Reset())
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
    switch (inflater_.Inflate(data, length, unpacked_)) {
        case Inflater::Result::kStreamEnd:
            mode_ = Mode::kBetweenMembers;
            return true;
        case Inflater::Result::kMore:
            return true;
        default:
            return Fail(std::string("the gzip data is damaged (") + inflater_.message() + ")");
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
