#include "diag/wire_text.h"

namespace kuvaro {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr unsigned char kDelete = 0x7F;

bool NeedsEscape(unsigned char byte) { return byte < 0x20 || byte == kDelete || byte == '\\'; }

}  // namespace

std::string LoggedWireText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (!NeedsEscape(byte)) {
            out += c;
            continue;
        }
        out += "\\x";
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0x0F];
    }
    return out;
}

std::string LoggedUrl(const std::string& url) {
    const std::string::size_type query = url.find_first_of("?#");
    std::string kept = url.substr(0, query);
    // The authority runs from "://" to the path; its last '@' ends the
    // user information, which may itself hold '@' written raw.
    const std::string::size_type scheme = kept.find("://");
    if (scheme != std::string::npos) {
        const std::string::size_type authority = scheme + 3;
        const std::string::size_type path = kept.find('/', authority);
        const std::string::size_type at = kept.rfind('@', path == std::string::npos ? std::string::npos : path);
        if (at != std::string::npos && at >= authority) kept.erase(authority, at + 1 - authority);
    }
    const std::string logged = LoggedWireText(kept);
    if (query == std::string::npos) return logged;
    return logged + (url[query] == '?' ? "?" : "");
}

}  // namespace kuvaro
