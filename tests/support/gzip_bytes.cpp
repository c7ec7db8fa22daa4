/*
 * Compresses a whole string in memory with a single deflate call; the three public functions
 * differ only in the wrapper they ask for.
 */
#include "support/gzip_bytes.h"

#include <stdexcept>

#include <zlib.h>

namespace kuvaro::test {
namespace {

// windowBits 15 asks deflate for a zlib wrapper, 15 + 16 for a gzip header
// and trailer, -15 for none.
std::string Deflated(const std::string& content, int windowBits) {
    // Zeroed allocator fields make zlib use its own allocation functions.
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound is the upper limit for compressing everything in one call, so no output loop is
    // needed, even for empty content.
    std::string out(deflateBound(&stream, static_cast<uLong>(content.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    // Cuts the buffer to the bytes written. The stream is freed before the result is checked, so
    // the throw does not leak it.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

}  // namespace

std::string GzipBytes(const std::string& content) { return Deflated(content, 15 + 16); }
std::string ZlibBytes(const std::string& content) { return Deflated(content, 15); }
std::string RawDeflateBytes(const std::string& content) { return Deflated(content, -15); }

}  // namespace kuvaro::test
