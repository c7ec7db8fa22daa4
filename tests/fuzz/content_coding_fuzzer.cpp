// Answer bodies as a hostile server could send them, in each content coding:
// decoding in one piece and in arbitrary pieces must agree, never pass the
// limit, and give back exactly what zlib's own deflate packed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <zlib.h>

#include "http/content_coding.h"

namespace {

using kuvaro::BodyDecoder;
using kuvaro::ContentCoding;

constexpr std::size_t kLimit = 65536;

void Check(bool condition) {
    if (!condition) std::abort();
}

class Collect : public BodyDecoder::Output {
public:
    bool Put(const char* data, std::size_t size) override {
        bytes.append(data, size);
        return true;
    }
    std::string bytes;
};

struct Decoded {
    BodyDecoder::Status status;
    std::string bytes;
};

Decoded Decode(ContentCoding coding, const std::string& wire, std::size_t piece, std::size_t limit) {
    BodyDecoder decoder(coding, limit);
    Collect out;
    BodyDecoder::Status status = BodyDecoder::Status::kOk;
    for (std::size_t at = 0; at < wire.size() && status == BodyDecoder::Status::kOk; at += piece)
        status = decoder.Feed(wire.data() + at, std::min(piece, wire.size() - at), out);
    if (status == BodyDecoder::Status::kOk) status = decoder.Finish();
    Check(out.bytes.size() <= limit);
    Check(decoder.decodedBytes() == out.bytes.size());
    return {status, out.bytes};
}

bool IsPrefix(const std::string& a, const std::string& b) { return b.compare(0, a.size(), a) == 0; }

// zlib's own deflate, as a server would pack the body: gzip, or for
// "deflate" a zlib stream or (`raw`) bare deflate data. zlib never starts bare
// deflate data with bytes that read as a zlib header, so both must come back.
std::string Packed(ContentCoding coding, bool raw, const std::string& data) {
    const int windowBits = coding == ContentCoding::kGzip ? 16 + 15 : raw ? -15 : 15;
    z_stream stream{};
    Check(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    Check(deflate(&stream, Z_FINISH) == Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const ContentCoding coding = static_cast<ContentCoding>(data[0] % 4);
    const std::size_t piece = 1 + data[1] % 64;
    const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);

    // The input as a body on the wire: whole and in pieces agree.
    const Decoded whole = Decode(coding, body, body.size() + 1, kLimit);
    const Decoded pieces = Decode(coding, body, piece, kLimit);
    Check(whole.status == pieces.status);
    if (whole.status == BodyDecoder::Status::kOk)
        Check(whole.bytes == pieces.bytes);
    else
        Check(IsPrefix(whole.bytes, pieces.bytes) || IsPrefix(pieces.bytes, whole.bytes));
    if (coding == ContentCoding::kIdentity && body.size() <= kLimit) Check(whole.bytes == body);
    if (coding == ContentCoding::kUnknown) Check(whole.status != BodyDecoder::Status::kOk || body.empty());

    // The input as what the server packed: it comes back exactly, and a limit
    // one byte short refuses it.
    if (coding == ContentCoding::kGzip || coding == ContentCoding::kDeflate) {
        const std::string wire = Packed(coding, (data[1] & 0x80) != 0, body);
        const Decoded back = Decode(coding, wire, piece, body.size());
        Check(back.status == BodyDecoder::Status::kOk && back.bytes == body);
        if (!body.empty()) Check(Decode(coding, wire, piece, body.size() - 1).status == BodyDecoder::Status::kTooLarge);
    }
    return 0;
}
