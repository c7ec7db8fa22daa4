#include "http/proxy_challenge.h"

#include <vector>

namespace kuvaro {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameWord(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The values of every `name` line of `head`, in order; the status line is
// no field.
std::vector<std::string> FieldValues(const std::string& head, const char* name) {
    std::vector<std::string> values;
    std::size_t start = head.find("\r\n");
    while (start != std::string::npos && start + 2 < head.size()) {
        const std::size_t end = head.find("\r\n", start + 2);
        if (end == std::string::npos) break;
        const std::string line = head.substr(start + 2, end - start - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && SameWord(line.substr(0, colon), name))
            values.push_back(Trimmed(line.substr(colon + 1)));
        start = end;
    }
    return values;
}

// A challenge's scheme is its first word; the rest is its token or its
// parameters.
void SplitChallenge(const std::string& value, std::string& scheme, std::string& rest) {
    const std::size_t space = value.find_first_of(" \t");
    scheme = value.substr(0, space);
    rest = space == std::string::npos ? std::string() : Trimmed(value.substr(space));
}

bool SaysToken(const std::string& value, const char* token) {
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        if (SameWord(Trimmed(value.substr(start, comma - start)), token)) return true;
        start = comma + 1;
    }
    return false;
}

int DigitValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

bool OffersScheme(const std::string& head, const char* scheme) {
    for (const std::string& value : FieldValues(head, "Proxy-Authenticate")) {
        std::string offered, rest;
        SplitChallenge(value, offered, rest);
        if (SameWord(offered, scheme)) return true;
    }
    return false;
}

std::string OfferedConnectionScheme(const std::string& head) {
    // Negotiate takes Kerberos where the network has it and NTLM where it
    // does not; a proxy that offers both expects it first.
    if (OffersScheme(head, "Negotiate")) return "Negotiate";
    if (OffersScheme(head, "NTLM")) return "NTLM";
    return std::string();
}

bool ChallengeToken(const std::string& head, const std::string& scheme, std::string& token) {
    for (const std::string& value : FieldValues(head, "Proxy-Authenticate")) {
        std::string offered, rest;
        SplitChallenge(value, offered, rest);
        if (SameWord(offered, scheme) && !rest.empty()) return Base64Decode(rest, token);
    }
    return false;
}

bool KeepsConnection(const std::string& head, std::uint64_t& bodyLength) {
    bool keepAlive = head.compare(0, 9, "HTTP/1.1 ") == 0;
    for (const char* name : {"Connection", "Proxy-Connection"})
        for (const std::string& value : FieldValues(head, name)) {
            if (SaysToken(value, "close")) return false;
            if (SaysToken(value, "keep-alive")) keepAlive = true;
        }
    if (!keepAlive) return false;
    const std::vector<std::string> lengths = FieldValues(head, "Content-Length");
    // Two lengths that disagree leave where the next answer starts unknown.
    if (lengths.empty()) return false;
    for (const std::string& length : lengths)
        if (length != lengths.front()) return false;
    const std::string& length = lengths.front();
    if (length.empty() || length.size() > 6 || length.find_first_not_of("0123456789") != std::string::npos)
        return false;
    bodyLength = std::stoull(length);
    return bodyLength <= kMaxChallengeBodyBytes;
}

bool Base64Decode(const std::string& text, std::string& bytes) {
    bytes.clear();
    if (text.size() % 4 != 0) return false;
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[at + i];
            if (c == '=' && last && i >= 2) {
                ++padding;
                values[i] = 0;
                continue;
            }
            // Padding only at the very end; a digit after it is no base64.
            if (padding != 0) return false;
            values[i] = DigitValue(c);
            if (values[i] < 0) return false;
        }
        const unsigned v = static_cast<unsigned>(values[0]) << 18 | static_cast<unsigned>(values[1]) << 12 |
                           static_cast<unsigned>(values[2]) << 6 | static_cast<unsigned>(values[3]);
        bytes += static_cast<char>(v >> 16);
        if (padding < 2) bytes += static_cast<char>(v >> 8 & 0xff);
        if (padding < 1) bytes += static_cast<char>(v & 0xff);
    }
    return true;
}

}  // namespace kuvaro
