/*
 * Collects a response head and copies values out of it by plain text search. HeadReader takes one
 * byte per call until the blank line or the size limit; the finished text then goes to
 * ParseHeadValues, which finds three values with TextBetween and the fourth with JoinedHeader.
 * Nothing is shared between the two steps but the head string.
 */
#include "http/head.h"

#include <cstring>

#include "http/url.h"

namespace kuvaro {
namespace {

std::uint32_t LeadingNumber(const std::string& text) {
    return ReadDecimal(text.c_str(), nullptr);
}

// Only `text` is lowered, so `prefix` must already be lower case. A text that ends early fails at
// its NUL, which differs from the prefix byte.
bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *prefix) return false;
    }
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string JoinedHeader(const char* text, const char* lowerName) {
    std::string joined;
    const std::size_t nameBytes = std::strlen(lowerName);
    // Header lines follow the status line; each starts after a CR LF.
    for (const char* line = std::strstr(text, "\r\n"); line; line = std::strstr(line, "\r\n")) {
        // Stepping past this CR LF lets the next search find the following line instead of the
        // same one again.
        line += 2;
        if (!StartsWithNoCase(line, lowerName)) continue;
        const char* from = line + nameBytes;
        const char* to = std::strstr(from, "\r\n");
        if (!to) break;
        while (from < to && IsBlank(*from)) ++from;
        const char* end = to;
        while (end > from && IsBlank(end[-1])) --end;
        // Repeated headers form one list: "gzip" and then "deflate" give "gzip, deflate". A
        // separator goes in only once something has been joined.
        if (!joined.empty()) joined += ", ";
        joined.append(from, end);
    }
    return joined;
}

}  // namespace

std::string TextBetween(const char* text, const char* start, const char* end) {
    const char* from = std::strstr(text, start);
    if (!from) return std::string();
    from += std::strlen(start);
    const char* to = std::strstr(from, end);
    if (!to || to == from) return std::string();
    return std::string(from, to);
}

HeadReader::State HeadReader::Add(char byte) {
    head_.push_back(byte);
    // Tested before the ending, so a blank line completed by byte 4096 still gives TooLong.
    if (head_.size() >= kMaxHeadBytes) return State::TooLong;
    // The size test keeps `size() - 4` from wrapping below zero.
    if (head_.size() >= 4 && head_.compare(head_.size() - 4, 4, "\r\n\r\n") == 0) return State::Complete;
    return State::More;
}

HeadValues ParseHeadValues(const std::string& head) {
    const char* text = head.c_str();
    HeadValues values;
    // Servers answer either version; a 1.1 line is looked for first.
    values.statusCode = static_cast<std::int32_t>(LeadingNumber(TextBetween(text, "HTTP/1.1 ", "\r\n")));
    if (values.statusCode == 0)
        values.statusCode = static_cast<std::int32_t>(LeadingNumber(TextBetween(text, "HTTP/1.0 ", "\r\n")));
    values.contentLength = LeadingNumber(TextBetween(text, "Content-Length: ", "\r\n"));
    values.location = TextBetween(text, "Location: ", "\r\n");
    // The colon belongs to the name, so a longer header name with the same beginning does not
    // match.
    values.contentEncoding = JoinedHeader(text, "content-encoding:");
    return values;
}

}  // namespace kuvaro
