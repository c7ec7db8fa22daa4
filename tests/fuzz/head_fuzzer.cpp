// The response head as a hostile server could send it: the byte-wise reader
// with its limit, the three values taken out of it, and TextBetween on
// arbitrary markers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/head.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckReader(const std::string& input) {
    kuvaro::HeadReader reader;
    kuvaro::HeadReader::State state = kuvaro::HeadReader::State::More;
    std::size_t used = 0;
    while (used < input.size() && state == kuvaro::HeadReader::State::More) state = reader.Add(input[used++]);

    const std::string& head = reader.head();
    Check(head == input.substr(0, used));  // not a byte past the end of the head
    Check(head.size() <= kuvaro::kMaxHeadBytes);
    std::size_t first_end = head.find("\r\n\r\n");
    switch (state) {
    case kuvaro::HeadReader::State::Complete:
        Check(first_end == head.size() - 4 && head.size() < kuvaro::kMaxHeadBytes);
        break;
    case kuvaro::HeadReader::State::TooLong:
        Check(head.size() == kuvaro::kMaxHeadBytes);
        Check(first_end == std::string::npos || first_end == head.size() - 4);
        break;
    case kuvaro::HeadReader::State::More:
        Check(used == input.size() && first_end == std::string::npos);
        break;
    }

    kuvaro::HeadValues values = kuvaro::ParseHeadValues(head);
    std::string text(head.c_str());  // the values come from the head up to its first zero byte
    Check(values.location.empty() || text.find("Location: " + values.location + "\r\n") != std::string::npos);
    Check(values.location.find("\r\n") == std::string::npos);
    if (text.find("Content-Length: ") == std::string::npos) Check(values.contentLength == 0);
    if (text.find("HTTP/1.") == std::string::npos) Check(values.statusCode == 0);
}

// Input "text\0start\0end": the value found must sit between the markers.
void CheckTextBetween(const std::string& input) {
    std::size_t first = input.find('\0');
    if (first == std::string::npos) return;
    std::size_t second = input.find('\0', first + 1);
    if (second == std::string::npos) return;
    std::string text = input.substr(0, first);
    std::string start = input.substr(first + 1, second - first - 1);
    std::string end = input.substr(second + 1);
    end = end.c_str();
    std::string value = kuvaro::TextBetween(text.c_str(), start.c_str(), end.c_str());
    if (value.empty()) return;
    std::size_t at = text.find(start);
    Check(at != std::string::npos);
    Check(text.compare(at + start.size(), value.size(), value) == 0);
    Check(text.compare(at + start.size() + value.size(), end.size(), end) == 0);
    // The end marker is the first one after the start marker.
    Check(end.empty() || (start + value + end).find(end, start.size()) == start.size() + value.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    CheckReader(input);
    CheckTextBetween(input);
    return 0;
}
