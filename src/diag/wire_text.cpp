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
    if (query == std::string::npos) return LoggedWireText(url);
    return LoggedWireText(url.substr(0, query)) + (url[query] == '?' ? "?" : "");
}

}  // namespace kuvaro
