#include "integrity/gzip_stream.h"

#include <utility>

#include <zlib.h>

namespace kuvaro {
namespace {

constexpr unsigned char kGzipMagic[2] = {0x1f, 0x8b};

}  // namespace

GzipStream::GzipStream(Output output) : output_(std::move(output)), inflater_(kGzipWindowBits, kBlockBytes) {
    if (!inflater_.ready()) Fail("zlib could not start");
}

GzipStream::GzipStream(Output output, const GzipPoint& point)
    : output_(std::move(output)), inflater_(kRawDeflateWindowBits, kBlockBytes) {
    if (!inflater_.ready()) {
        Fail("zlib could not start");
        return;
    }
    if (point.bits < 0 || point.bits > 7 || point.window.size() > (1u << kMaxWindowBits) ||
        !inflater_.Resume(point.bits, point.value, point.window)) {
        Fail("the saved point is not one zlib takes up");
        return;
    }
    mode_ = Mode::kMember;
    rawMember_ = true;
    rawCrc_ = point.crc;
    rawOut_ = point.memberOut;
    memberBase_ = packed_ = point.offset;
    unpackedBytes_ = lastSaved_ = point.unpacked;
}

GzipStream::~GzipStream() = default;

void GzipStream::SavePoints(std::uint64_t every, Saver saver) {
    saveEvery_ = every;
    saver_ = std::move(saver);
    inflater_.StopAtBlocks(saver_ ? &boundaries_ : nullptr);
}

void GzipStream::AtBoundary() {
    if (unpackedBytes_ - lastSaved_ < saveEvery_) return;
    GzipPoint point;
    if (!inflater_.Window(point.window)) return;
    lastSaved_ = unpackedBytes_;
    point.offset = memberBase_ + inflater_.consumed();
    point.bits = inflater_.pendingBits();
    point.value = inflater_.pendingValue();
    point.crc = rawMember_ ? rawCrc_ : inflater_.check();
    point.memberOut = rawMember_ ? rawOut_ : inflater_.produced();
    point.unpacked = unpackedBytes_;
    saver_(point);
}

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
    if (rawMember_ && mode_ == Mode::kMember) {
        rawCrc_ = static_cast<std::uint32_t>(crc32(rawCrc_, data, static_cast<uInt>(length)));
        rawOut_ += length;
    }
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
        if (mode_ == Mode::kBetweenMembers && !(rawMember_ ? inflater_.Reset(kGzipWindowBits) : inflater_.Reset()))
            return Fail("zlib could not start the next member");
        rawMember_ = false;
        memberBase_ = Position(data) - 2;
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
            // A raw member's header was read by an earlier process; its
            // trailer is left to this one.
            mode_ = rawMember_ ? Mode::kMemberTrailer : Mode::kBetweenMembers;
            return true;
        case Inflater::Result::kMore:
            return true;
        default:
            return Fail(std::string("the gzip data is damaged (") + inflater_.message() + ")");
    }
}

bool GzipStream::CheckTrailer(const unsigned char*& data, std::size_t& length) {
    while (trailerBytes_ < sizeof trailer_ && length > 0) {
        trailer_[trailerBytes_++] = *data++;
        --length;
    }
    if (trailerBytes_ < sizeof trailer_) return true;
    trailerBytes_ = 0;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i) {
        crc = (crc << 8) | trailer_[i];
        size = (size << 8) | trailer_[4 + i];
    }
    if (crc != rawCrc_) return Fail("the gzip data is damaged (incorrect data check)");
    if (size != static_cast<std::uint32_t>(rawOut_)) return Fail("the gzip data is damaged (incorrect length check)");
    mode_ = Mode::kBetweenMembers;
    return true;
}

bool GzipStream::Feed(const unsigned char* data, std::size_t length) {
    if (mode_ == Mode::kFailed) return false;
    feedBase_ = data;
    feedStart_ = packed_;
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
            case Mode::kMemberTrailer:
                if (!CheckTrailer(data, length)) return false;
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
        case Mode::kMemberTrailer:
            return Fail("the archive ends inside its gzip data (cut short)");
        default:
            return true;
    }
}

}  // namespace kuvaro
