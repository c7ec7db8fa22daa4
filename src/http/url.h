// Taking an absolute URL apart for one HTTP exchange. Pure byte handling,
// no socket: built for Windows and natively (sanitizers, fuzzing).
#pragma once

#include <cstdint>
#include <string>

namespace kuvaro {

constexpr std::uint16_t kDefaultHttpPort = 80;

struct UrlParts {
    std::string host;                     // may be empty
    std::uint16_t port = kDefaultHttpPort;
    std::string path = "/";               // query and fragment included, unencoded
};

// Reads an unsigned decimal number at `text` the way the Windows C library's
// strtoul(text, &end, 10) does with its 32-bit unsigned long: leading white
// space and one sign are accepted, a minus negates modulo 2^32, an overflow
// gives 0xFFFFFFFF. Without digits the result is 0 and `*end` is `text`.
std::uint32_t ReadDecimal(const char* text, const char** end);

// scheme "://" host [":" port] [path]. Returns false (and leaves `parts`
// alone) when `url` holds no "://"; the scheme itself is never examined.
bool SplitUrl(const char* url, UrlParts& parts);

}  // namespace kuvaro
