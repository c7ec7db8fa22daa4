// Taking an absolute URL apart for one HTTP exchange. Pure byte handling,
// no socket: built for Windows and natively (sanitizers, fuzzing).
#pragma once

#include <cstdint>
#include <string>

namespace kuvaro {

constexpr std::uint16_t kDefaultHttpPort = 80;
constexpr std::uint16_t kDefaultHttpsPort = 443;

struct UrlParts {
    std::string host;                     // may be empty; an IPv6 address keeps its brackets ("[::1]")
    std::uint16_t port = kDefaultHttpPort;
    bool portNamed = false;               // the URL has a ":" after its host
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
// with port 443 when none is given; every other scheme is plain HTTP. A host
// that opens with "[" runs to its "]" whatever colons it holds (RFC 3986,
// 3.2.2); without a "]" before the path, the "[" is an ordinary byte.
bool SplitUrl(const char* url, UrlParts& parts);

// The value of the request's Host line: the host alone, never its port,
// except for an IPv6 address, which goes as the URL's authority has it
// ("[::1]:8080"): a server that hosts by address must see the same text
// a browser sends it (RFC 7230, 5.4).
std::string HostFieldOf(const UrlParts& parts);

// Whether `text` holds a byte that may never stand raw in a request line
// or a header line: a control byte (below 0x20, and 0x7F) or a blank.
bool HoldsControlOrBlank(const std::string& text);

// `text` with every byte HoldsControlOrBlank looks for written as "%HH"
// (RFC 3986, 2.1, upper-case hex), every other byte as it is: a URL with a
// line end in it (a base address keeps the one the resource information
// ends with) still goes as one line, and the server sees that line end in
// the path it decodes. A "%" already there stays, so a URL that was
// encoded is not encoded twice.
std::string EncodedForRequest(const std::string& text);

// The scheme and host of the service's web server from the build setting:
// the setting itself when it begins with "http://" or "https://", else
// "http://" before it (a bare host or host:port).
std::string ServiceOrigin(const char* serviceHost);

}  // namespace kuvaro
