// URLs as a redirecting server could send them: the split, the request built
// from it, and the port reader against the C library's own strtoul.
#include <arpa/inet.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/host_rule.h"
#include "http/request.h"
#include "http/url.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// glibc's unsigned long is 64 bits wide, the Windows one 32: a value whose
// magnitude fits in 32 bits must read the same, a larger one saturates.
void CheckDecimal(const char* text) {
    const char* end = nullptr;
    std::uint32_t mine = kuvaro::ReadDecimal(text, &end);
    char* reference_end = nullptr;
    errno = 0;
    unsigned long reference = std::strtoul(text, &reference_end, 10);
    bool range_error = errno == ERANGE;
    Check(end == reference_end);
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = *p == '-';
    unsigned long magnitude = negative ? 0ul - reference : reference;
    if (range_error || magnitude > 0xFFFFFFFFul)
        Check(mine == 0xFFFFFFFFu);
    else
        Check(mine == static_cast<std::uint32_t>(reference));
}

// The IPv6 reader against glibc's inet_pton, which takes the same forms
// (RFC 4291, 2.2) and no zones.
void CheckIpv6(const std::string& host) {
    if (host.size() < 2 || host.front() != '[' || host.back() != ']') return;
    const std::string inside = host.substr(1, host.size() - 2);
    kuvaro::Ipv6Bytes mine{};
    const bool read = kuvaro::ReadIpv6Literal(host, mine);
    unsigned char reference[16];
    const bool referenceRead = inside.find('\0') == std::string::npos &&
                               ::inet_pton(AF_INET6, inside.c_str(), reference) == 1;
    Check(read == referenceRead);
    if (read) Check(std::memcmp(mine.data(), reference, sizeof reference) == 0);
    Check((kuvaro::HostFormOf(host) == kuvaro::HostForm::kIpv6Literal) == read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    const char* url = input.c_str();
    std::string text(url);  // what the code sees: up to the first zero byte

    CheckDecimal(url);
    for (std::size_t colon = text.find(':'); colon != std::string::npos; colon = text.find(':', colon + 1))
        CheckDecimal(url + colon + 1);

    CheckIpv6(text);

    kuvaro::UrlParts parts;
    bool split = kuvaro::SplitUrl(url, parts);
    std::size_t scheme_end = text.find("://");
    Check(split == (scheme_end != std::string::npos));
    if (!split) return 0;
    CheckIpv6(parts.host);

    // Colons are the host's own only inside an IPv6 address's brackets.
    Check(parts.host.find('/') == std::string::npos);
    const std::size_t close = parts.host[0] == '[' ? parts.host.find(']') : std::string::npos;
    const std::size_t afterAddress = close == std::string::npos ? 0 : close + 1;
    Check(parts.host.find(':', afterAddress) == std::string::npos);
    Check(parts.portNamed == (text.compare(scheme_end + 3 + parts.host.size(), 1, ":") == 0));
    if (kuvaro::HostFormOf(parts.host) != kuvaro::HostForm::kIpv6Literal) Check(kuvaro::HostFieldOf(parts) == parts.host);
    Check(text.compare(scheme_end + 3, parts.host.size(), parts.host) == 0);
    Check(!parts.path.empty() && parts.path[0] == '/');
    Check(parts.path == "/" || (text.size() >= parts.path.size() &&
                                text.compare(text.size() - parts.path.size(), parts.path.size(), parts.path) == 0));
    // Only "https" in any case is told apart; every other scheme is plain HTTP.
    std::string scheme = text.substr(0, scheme_end);
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    Check(parts.secure == (scheme == "https"));
    if (!parts.portNamed) Check(parts.port == (parts.secure ? kuvaro::kDefaultHttpsPort : kuvaro::kDefaultHttpPort));

    std::string request = kuvaro::BuildRequest(parts, " OS2/6.1.7601;", "kuvaro.q-orb.jp");
    // The path goes as it is but for its control bytes and blanks, which
    // go encoded: the request line is one line of three parts.
    const std::string target = kuvaro::EncodedForRequest(parts.path);
    Check(request.compare(0, 4 + target.size() + 11, "GET " + target + " HTTP/1.0\r\n") == 0);
    Check(!kuvaro::HoldsControlOrBlank(target));
    Check(kuvaro::HoldsControlOrBlank(parts.path) == (target != parts.path));
    Check(request.size() >= 4 && request.compare(request.size() - 4, 4, "\r\n\r\n") == 0);
    return 0;
}
