#include "http/byte_range.h"

#include <cstddef>

#include "http/status_codes.h"

namespace kuvaro {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The value of the first header line named `lowerName` (with its colon),
// blanks trimmed; false when there is none. Header lines are those after
// the status line, up to the blank line.
bool FieldValue(const std::string& head, const char* lowerName, std::string& value) {
    std::size_t name = 0;
    while (lowerName[name]) ++name;
    std::size_t line = head.find("\r\n");
    while (line != std::string::npos) {
        line += 2;
        const std::size_t end = head.find("\r\n", line);
        if (end == std::string::npos || end == line) return false;
        bool matches = end - line >= name;
        for (std::size_t i = 0; matches && i < name; ++i) matches = Lower(head[line + i]) == lowerName[i];
        if (matches) {
            std::size_t from = line + name;
            std::size_t to = end;
            while (from < to && IsBlank(head[from])) ++from;
            while (to > from && IsBlank(head[to - 1])) --to;
            value = head.substr(from, to - from);
            return true;
        }
        line = end;
    }
    return false;
}

// Digits from `at` into `number`, at most 19 of them so that it cannot
// overflow; `at` moves past them. False when there is no digit.
bool ReadNumber(const std::string& text, std::size_t& at, std::uint64_t& number) {
    const std::size_t start = at;
    number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        if (at - start == 19) return false;
        number = number * 10 + static_cast<std::uint64_t>(text[at] - '0');
        ++at;
    }
    return at > start;
}

// No control byte of the server's may go into a line the request sends:
// not only CR and LF, which end it, but any that a proxy on the way might
// take for one.
bool FitsOnALine(const std::string& text) {
    constexpr unsigned char kDelete = 0x7F;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == kDelete) return false;
    }
    return true;
}

}  // namespace

std::string ResumeValidator(const std::string& head) {
    std::string value;
    // A weak tag says only that the content means the same, not that it
    // has the same bytes: a range of it could be spliced onto another file.
    if (FieldValue(head, "etag:", value) && value.size() >= 2 && value.front() == '"' && value.back() == '"' &&
        FitsOnALine(value))
        return value;
    if (FieldValue(head, "last-modified:", value) && !value.empty() && FitsOnALine(value)) return value;
    return std::string();
}

std::string RangeFields(std::uint64_t from, const std::string& validator) {
    if (validator.empty() || !FitsOnALine(validator)) return std::string();
    return "Range: bytes=" + std::to_string(from) + "-\r\nIf-Range: " + validator + "\r\n";
}

bool ParseContentRange(const std::string& head, ContentRange& range) {
    std::string value;
    if (!FieldValue(head, "content-range:", value)) return false;
    const char unit[] = "bytes ";
    if (value.compare(0, sizeof unit - 1, unit) != 0) return false;
    std::size_t at = sizeof unit - 1;
    ContentRange parsed;
    if (!ReadNumber(value, at, parsed.first) || at >= value.size() || value[at++] != '-') return false;
    if (!ReadNumber(value, at, parsed.last) || at >= value.size() || value[at++] != '/') return false;
    if (value.compare(at, std::string::npos, "*") == 0) {
        parsed.length = 0;
    } else if (!ReadNumber(value, at, parsed.length) || at != value.size() || parsed.last >= parsed.length) {
        return false;
    }
    if (parsed.first > parsed.last) return false;
    range = parsed;
    return true;
}

RangeAnswer JudgeRangeAnswer(int status, const std::string& head, const RangeAsked& asked) {
    if (status == kStatusOk) return RangeAnswer::kWhole;
    ContentRange range;
    if (status != kStatusPartial || !ParseContentRange(head, range) || range.first != asked.from)
        return RangeAnswer::kStartOver;
    // Pieces are joined only under the same strong validator, compared
    // byte for byte; a 206 that names none may be of any file.
    if (asked.validator.empty() || ResumeValidator(head) != asked.validator) return RangeAnswer::kStartOver;
    if (asked.length != 0 && range.length != asked.length) return RangeAnswer::kStartOver;
    return RangeAnswer::kGoesOn;
}

}  // namespace kuvaro
