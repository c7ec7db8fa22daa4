// The response head of one HTTP/1.0 exchange: collecting it byte by byte
// under its size limit, and the three values taken out of it. Pure byte
// handling, no socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kuvaro {

// A head that reaches this many bytes without its blank line is refused; the
// longest head accepted is one byte shorter.
constexpr std::size_t kMaxHeadBytes = 4096;

// The bytes between the first `start` in `text` and the first `end` after
// it; empty when either marker is missing or the value is empty.
std::string TextBetween(const char* text, const char* start, const char* end);

class HeadReader {
public:
    enum class State { More, Complete, TooLong };

    // Takes the next received byte. Complete once the head ends in CR LF CR LF;
    // TooLong once it holds kMaxHeadBytes bytes without that end.
    State Add(char byte);
    const std::string& head() const { return head_; }

private:
    std::string head_;
};

struct HeadValues {
    std::int32_t statusCode = 0;       // 0 when no status line was recognised
    std::uint32_t contentLength = 0;   // 0 when the header is absent
    std::string location;              // empty when absent
    // Every Content-Encoding header's value, joined by ", " in their order;
    // empty when there is none. Unlike the three values above, the name is
    // matched at the start of a line in any letter case (RFC 9110, 5.1).
    std::string contentEncoding;
};

// The head is read as NUL-terminated text; every search is an exact,
// case-sensitive match anywhere in it, not only at the start of a line.
HeadValues ParseHeadValues(const std::string& head);

}  // namespace kuvaro
