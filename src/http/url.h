// Taking an absolute URL apart for one HTTP exchange. Pure byte handling,
// no socket: built for Windows and natively (sanitizers, fuzzing).
#pragma once

#include <cstdint>
#include <string>

namespace kuvaro {

constexpr std::uint16_t kDefaultHttpPort = 80;
constexpr std::uint16_t kDefaultHttpsPort = 443;

struct UrlParts {
    std::string host;                     // may be empty
    std::uint16_t port = kDefaultHttpPort;
    std::string path = "/";               // query and fragment included, unencoded
    bool secure = false;                  // the scheme is "https": the exchange runs inside TLS
};

// Reads an unsigned decimal number at `text` the way the Windows C library's
// strtoul(text, &end, 10) does with its 32-bit unsigned long: leading white
// space and one sign are accepted, a minus negates modulo 2^32, an overflow
// gives 0xFFFFFFFF. Without digits the result is 0 and `*end` is `text`.
std::uint32_t ReadDecimal(const char* text, const char** end);

// scheme "://" host [":" port] [path]. Returns false (and leaves `parts`
// alone) when `url` holds no "://". Only "https" (in any case) is told apart,
// with port 443 when none is given; every other scheme is plain HTTP.
bool SplitUrl(const char* url, UrlParts& parts);

// The scheme and host of the service's web server from the build setting:
// the setting itself when it begins with "http://" or "https://", else
// "http://" before it (a bare host or host:port).
std::string ServiceOrigin(const char* serviceHost);

}  // namespace kuvaro
