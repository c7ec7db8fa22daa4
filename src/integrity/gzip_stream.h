// Unpacking an archive as it arrives, to the bytes that zlib's gzread
// (UnpackGzipFile) makes of the same archive in a file: one or more gzip
// members unpacked into their concatenation with each member's CRC-32 and
// length verified, bytes after the last member ignored, and data without
// the gzip magic bytes passed through unchanged. Memory stays fixed
// whatever the archive's size. The operator's check predicts the launcher's
// unpack with it; a launcher with release keys unpacks with it as the
// archive arrives. Pure byte handling, built natively too (fuzzed against
// gzread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "integrity/inflater.h"

namespace kuvaro {

// Where an unpack can be taken up again by a later one (after a cut, in
// another process): a block's end inside a gzip member, in the manner of
// zlib's zran example.
struct GzipPoint {
    std::uint64_t offset = 0;    // archive bytes taken; the next one is the first fed again
    int bits = 0;                // bits of the byte before `offset` not yet decoded (0 to 7)
    int value = 0;               // their value
    std::string window;          // the member's last output, up to 32 KiB
    std::uint32_t crc = 0;       // the member's CRC-32 so far
    std::uint64_t memberOut = 0; // the member's output so far
    std::uint64_t unpacked = 0;  // output of the whole archive so far
};

class GzipStream {
public:
    using Output = std::function<void(const unsigned char* data, std::size_t length)>;
    using Saver = std::function<void(const GzipPoint& point)>;

    // `output` receives the unpacked bytes, in order, in blocks of at most
    // kBlockBytes.
    explicit GzipStream(Output output);
    // Goes on from `point` as if the archive's first `point.offset` bytes had
    // been fed; the output resumes after `point.unpacked` bytes. A point zlib
    // refuses fails the stream (error()).
    GzipStream(Output output, const GzipPoint& point);
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    static constexpr std::size_t kBlockBytes = 64 * 1024;

    // The next received bytes. False once the data has proved damaged;
    // error() then says how, and later calls do nothing.
    bool Feed(const unsigned char* data, std::size_t length);
    // The end of the archive. False when it ends inside a member.
    bool Finish();

    // From now on `saver` is handed a point at the first block end after
    // each `every` bytes of output (one right after the output it counts).
    void SavePoints(std::uint64_t every, Saver saver);

    const std::string& error() const { return error_; }
    std::uint64_t unpackedBytes() const { return unpackedBytes_; }
    std::uint64_t packedBytes() const { return packed_; }

private:
    enum class Mode { kStart, kPassThrough, kMember, kMemberTrailer, kBetweenMembers, kTrailing, kFailed };

    // Hands what the inflater makes to Emit.
    class Unpacked final : public Inflater::Output {
    public:
        explicit Unpacked(GzipStream& stream) : stream_(stream) {}
        bool Put(const unsigned char* data, std::size_t length) override;

    private:
        GzipStream& stream_;
    };

    class Boundaries final : public Inflater::Boundary {
    public:
        explicit Boundaries(GzipStream& stream) : stream_(stream) {}
        void AtBoundary() override { stream_.AtBoundary(); }

    private:
        GzipStream& stream_;
    };

    void AtBoundary();
    bool CheckTrailer(const unsigned char*& data, std::size_t& length);
    std::uint64_t Position(const unsigned char* data) const { return feedStart_ + (data - feedBase_); }
    bool Consume(const unsigned char* data, std::size_t length);
    bool Decide(const unsigned char*& data, std::size_t& length);
    bool Inflate(const unsigned char*& data, std::size_t& length);
    void Emit(const unsigned char* data, std::size_t length);
    bool Fail(std::string reason);

    Output output_;
    Inflater inflater_;
    Unpacked unpacked_{*this};
    Mode mode_ = Mode::kStart;
    unsigned char pending_[2] = {0, 0};
    std::size_t pendingBytes_ = 0;
    std::uint64_t unpackedBytes_ = 0;
    std::uint64_t packed_ = 0;
    std::string error_;
    // Save points and the raw member a resumed stream goes on in.
    Boundaries boundaries_{*this};
    Saver saver_;
    std::uint64_t saveEvery_ = 0;
    std::uint64_t lastSaved_ = 0;
    std::uint64_t memberBase_ = 0;   // archive offset of the member's first byte for the inflater
    const unsigned char* feedBase_ = nullptr;
    std::uint64_t feedStart_ = 0;
    bool rawMember_ = false;         // the member goes on without its header: CRC and size checked here
    std::uint32_t rawCrc_ = 0;
    std::uint64_t rawOut_ = 0;
    unsigned char trailer_[8] = {};
    std::size_t trailerBytes_ = 0;
};

}  // namespace kuvaro
