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

class GzipStream {
public:
    using Output = std::function<void(const unsigned char* data, std::size_t length)>;

    // `output` receives the unpacked bytes, in order, in blocks of at most
    // kBlockBytes.
    explicit GzipStream(Output output);
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    static constexpr std::size_t kBlockBytes = 64 * 1024;

    // The next received bytes. False once the data has proved damaged;
    // error() then says how, and later calls do nothing.
    bool Feed(const unsigned char* data, std::size_t length);
    // The end of the archive. False when it ends inside a member.
    bool Finish();

    const std::string& error() const { return error_; }
    std::uint64_t unpackedBytes() const { return unpackedBytes_; }
    std::uint64_t packedBytes() const { return packed_; }

private:
    enum class Mode { kStart, kPassThrough, kMember, kBetweenMembers, kTrailing, kFailed };

    // Hands what the inflater makes to Emit.
    class Unpacked final : public Inflater::Output {
    public:
        explicit Unpacked(GzipStream& stream) : stream_(stream) {}
        bool Put(const unsigned char* data, std::size_t length) override;

    private:
        GzipStream& stream_;
    };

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
};

}  // namespace kuvaro
