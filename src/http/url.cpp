#include "http/url.h"

#include <cstring>

#include "http/host_rule.h"

namespace kuvaro {
namespace {

// The C locale's white space, as isspace sees it; spelled out so that the
// locale of the process cannot change how a port is read.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `lower` must already be lowercase, since only the range's side is folded. Both must end
// together: "HTTP" against "https" stops at the 's' and fails.
bool EqualsIgnoringCase(const char* begin, const char* end, const char* lower) {
    for (; begin != end; ++begin, ++lower) {
        if (*lower == '\0' || LowerAscii(*begin) != *lower) return false;
    }
    return *lower == '\0';
}

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

}  // namespace

std::uint32_t ReadDecimal(const char* text, const char** end) {
    const char* p = text;
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!IsDigit(*p)) {
        if (end) *end = text;
        return 0;
    }
    // Computed in 64 bits so the overflow test cannot itself wrap.
    std::uint64_t value = 0;
    bool overflow = false;
    for (; IsDigit(*p); ++p) {
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
        // Clamping at each digit keeps the next product within 64 bits however long the number is,
        // while the loop still moves past every digit for `*end`.
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value = 0xFFFFFFFFu;
        }
    }
    if (end) *end = p;
    // Overflow is settled before the sign, so "-4294967296" gives 0xFFFFFFFF, not 0.
    if (overflow) return 0xFFFFFFFFu;
    std::uint32_t result = static_cast<std::uint32_t>(value);
    return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

bool SplitUrl(const char* url, UrlParts& parts) {
    const char* scheme_end = std::strstr(url, "://");
    if (!scheme_end) return false;

    const bool secure = EqualsIgnoringCase(url, scheme_end, "https");
    const char* host = scheme_end + 3;
    const char* p = host;
    if (*p == '[') {
        const char* close = p + 1;
        while (*close != '\0' && *close != '/' && *close != ']') ++close;
        if (*close == ']') p = close + 1;
    }
    while (*p != '\0' && *p != '/' && *p != ':') ++p;
    std::string host_text(host, p);

    std::uint16_t port = secure ? kDefaultHttpsPort : kDefaultHttpPort;
    const bool portNamed = *p == ':';
    if (portNamed) {
        const char* after_colon = p + 1;
        const char* number_end = nullptr;
        port = static_cast<std::uint16_t>(ReadDecimal(after_colon, &number_end) & 0xFFFFu);
        p = number_end;
    }

    parts.host = std::move(host_text);
    parts.port = port;
    parts.portNamed = portNamed;
    parts.path = *p == '/' ? std::string(p) : std::string("/");
    parts.secure = secure;
    return true;
}

namespace {

constexpr unsigned char kBlank = 0x20;
constexpr unsigned char kDelete = 0x7F;

bool MustBeEncoded(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= kBlank || byte == kDelete;
}

}  // namespace

bool HoldsControlOrBlank(const std::string& text) {
    for (const char c : text)
        if (MustBeEncoded(c)) return true;
    return false;
}

std::string EncodedForRequest(const std::string& text) {
    static const char kHexDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (!MustBeEncoded(c)) {
            out += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0x0F];
    }
    return out;
}

std::string HostFieldOf(const UrlParts& parts) {
    if (!parts.portNamed || HostFormOf(parts.host) != HostForm::kIpv6Literal) return parts.host;
    return parts.host + ":" + std::to_string(parts.port);
}

std::string ServiceOrigin(const char* serviceHost) {
    if (StartsWith(serviceHost, "http://") || StartsWith(serviceHost, "https://")) return serviceHost;
    return std::string("http://") + serviceHost;
}

}  // namespace kuvaro
