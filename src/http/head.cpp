#include "http/head.h"

#include <cstring>

#include "http/url.h"

namespace kuvaro {
namespace {

std::uint32_t LeadingNumber(const std::string& text) {
    return ReadDecimal(text.c_str(), nullptr);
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
    if (head_.size() >= kMaxHeadBytes) return State::TooLong;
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
    return values;
}

}  // namespace kuvaro
