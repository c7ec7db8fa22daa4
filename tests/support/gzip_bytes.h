// Builds gzip archives in memory for tests, with zlib's deflate (the product
// itself only ever reads gzip).
#pragma once

#include <string>

namespace kuvaro::test {

// One complete gzip member holding `content`.
std::string GzipBytes(const std::string& content);

}  // namespace kuvaro::test
