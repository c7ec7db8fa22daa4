// Builds gzip archives and other deflate streams in memory for tests, with
// zlib's deflate (the product itself only ever reads them).
#pragma once

#include <string>

namespace kuvaro::test {

// One complete gzip member holding `content`.
std::string GzipBytes(const std::string& content);
// `content` as one zlib stream (RFC 1950), and as bare deflate data (RFC 1951).
std::string ZlibBytes(const std::string& content);
std::string RawDeflateBytes(const std::string& content);

}  // namespace kuvaro::test
