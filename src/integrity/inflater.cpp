#include "integrity/inflater.h"

#include <new>
#include <utility>

#include <zlib.h>

namespace kuvaro {

// Owns one inflate state from inflateInit2 to inflateEnd, and its piece.
struct Inflater::State {
    z_stream stream{};
    std::unique_ptr<unsigned char[]> piece;
    std::size_t pieceBytes = 0;
    bool started = false;  // a state that never started must not reach inflateEnd
    unsigned char lastByte = 0;  // the last byte inflate took, for its pending bits

    ~State() {
        if (started) inflateEnd(&stream);
    }
};

Inflater::Inflater(int windowBits, std::size_t pieceBytes) {
    std::unique_ptr<State> state(new (std::nothrow) State);
    if (!state) return;
    state->piece.reset(new (std::nothrow) unsigned char[pieceBytes]);
    state->pieceBytes = pieceBytes;
    if (!state->piece) return;
    state->started = inflateInit2(&state->stream, windowBits) == Z_OK;
    if (state->started) state_ = std::move(state);
}

Inflater::~Inflater() = default;

bool Inflater::Reset() { return inflateReset(&state_->stream) == Z_OK; }

bool Inflater::Reset(int windowBits) { return inflateReset2(&state_->stream, windowBits) == Z_OK; }

int Inflater::pendingBits() const { return state_->stream.data_type & 7; }

int Inflater::pendingValue() const {
    const int bits = pendingBits();
    return bits == 0 ? 0 : state_->lastByte >> (8 - bits);
}

bool Inflater::Window(std::string& window) const {
    unsigned char bytes[1u << kMaxWindowBits];
    uInt length = 0;
    if (inflateGetDictionary(&state_->stream, bytes, &length) != Z_OK) return false;
    window.assign(reinterpret_cast<const char*>(bytes), length);
    return true;
}

bool Inflater::Resume(int bits, int value, const std::string& window) {
    z_stream& z = state_->stream;
    if (bits != 0 && inflatePrime(&z, bits, value) != Z_OK) return false;
    return window.empty() ||
           inflateSetDictionary(&z, reinterpret_cast<const Bytef*>(window.data()), static_cast<uInt>(window.size())) ==
               Z_OK;
}

std::uint32_t Inflater::check() const { return static_cast<std::uint32_t>(state_->stream.adler); }

std::uint64_t Inflater::produced() const { return state_->stream.total_out; }

std::uint64_t Inflater::consumed() const { return state_->stream.total_in; }

const char* Inflater::message() const { return state_->stream.msg ? state_->stream.msg : "zlib error"; }

Inflater::Result Inflater::Inflate(const unsigned char*& data, std::size_t& length, Output& out) {
    z_stream& z = state_->stream;
    unsigned char* const piece = state_->piece.get();
    const auto pieceBytes = static_cast<uInt>(state_->pieceBytes);
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = static_cast<uInt>(length);
    for (;;) {
        z.next_out = piece;
        z.avail_out = pieceBytes;
        const int code = inflate(&z, boundary_ ? Z_BLOCK : Z_NO_FLUSH);
        if (z.next_in != data) state_->lastByte = z.next_in[-1];
        data = z.next_in;
        length = z.avail_in;
        // Handed on piece by piece: an output with a limit stops a small
        // input that inflates enormously after one piece, not after all.
        const std::size_t produced = pieceBytes - z.avail_out;
        if (produced > 0 && !out.Put(piece, produced)) return Result::kStopped;
        if (code == Z_STREAM_END) return Result::kStreamEnd;
        // Bit 128: stopped right after a block's end code (or a header);
        // bit 64: in the last block, whose end is the stream's.
        if (boundary_ && code == Z_OK && (z.data_type & 128) != 0 && (z.data_type & 64) == 0)
            boundary_->AtBoundary();
        // Z_BUF_ERROR: no progress was possible, that is, all input is used.
        if (code == Z_BUF_ERROR && length == 0) return Result::kMore;
        if (code != Z_OK) return Result::kDamaged;
        if (length == 0 && z.avail_out != 0) return Result::kMore;
    }
}

}  // namespace kuvaro
