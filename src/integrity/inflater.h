// One zlib inflate state and the loop that drives it over bytes as they are
// received: the body of an answer in its content coding and an archive
// unpacked as it arrives both inflate through it. Pure byte handling, built
// for Windows and natively (sanitizers, fuzzing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kuvaro {

// zlib's window bits for inflateInit2: the largest window, and the flags
// that choose the stream's wrapper from it.
constexpr int kMaxWindowBits = 15;
constexpr int kZlibWindowBits = kMaxWindowBits;          // RFC 1950 wrapper
constexpr int kGzipWindowBits = 16 + kMaxWindowBits;     // gzip member; its CRC-32 and length checked by zlib
constexpr int kRawDeflateWindowBits = -kMaxWindowBits;   // no wrapper at all

class Inflater {
public:
    // Where inflated bytes go, in order, in pieces of at most the size the
    // inflater was made with.
    class Output {
    public:
        // False stops the inflating (kStopped).
        virtual bool Put(const unsigned char* data, std::size_t length) = 0;

    protected:
        ~Output() = default;
    };

    enum class Result {
        kMore,       // every byte is used; the stream goes on in later ones
        kStreamEnd,  // the stream has ended; the bytes after it are left
        kStopped,    // the output refused a piece
        kDamaged,    // zlib refused the data; message() says how
    };

    // A state for streams of the wrapper `windowBits` names, with an output
    // buffer of `pieceBytes`. Nothing throws: see ready().
    Inflater(int windowBits, std::size_t pieceBytes);
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // False when zlib or the memory could not be had; nothing else may be
    // called then.
    bool ready() const { return state_ != nullptr; }
    // Starts the next stream of the same wrapper, such as another gzip member.
    bool Reset();
    // Starts the next stream under the wrapper `windowBits` names.
    bool Reset(int windowBits);

    // Called where the deflate data may be taken up again by a raw state
    // (Resume): at the end of a block that is not the stream's last. The
    // output of every byte before it has been handed on.
    class Boundary {
    public:
        virtual void AtBoundary() = 0;

    protected:
        ~Boundary() = default;
    };
    // From now on each block's end is told to `boundary` (null: none).
    void StopAtBlocks(Boundary* boundary) { boundary_ = boundary; }

    // Of a boundary just told: the bits of the last byte taken that are not
    // yet decoded (0 to 7) and their value, as inflatePrime takes them.
    int pendingBits() const;
    int pendingValue() const;
    // The last 32 KiB (or fewer) of this stream's output; false when zlib
    // cannot give it.
    bool Window(std::string& window) const;
    // Takes a raw stream up where a boundary left it: the pending bits, then
    // the window. False when zlib refused either.
    bool Resume(int bits, int value, const std::string& window);
    // The running check zlib keeps of the output: a gzip member's CRC-32.
    std::uint32_t check() const;

    // Inflates `data` until every byte is used or the stream ends. On return
    // `data` and `length` are at the bytes not used: none, but after
    // kStreamEnd those that follow the stream.
    Result Inflate(const unsigned char*& data, std::size_t& length, Output& out);

    // Bytes taken by the current stream, since the start or the last Reset.
    std::uint64_t consumed() const;
    // Bytes made by the current stream, since the start or the last Reset.
    std::uint64_t produced() const;
    // zlib's own words for the damage.
    const char* message() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    Boundary* boundary_ = nullptr;
};

}  // namespace kuvaro
