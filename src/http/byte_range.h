// The pieces of a request for the rest of an archive that a cut attempt
// left unfinished (RFC 9110, 13.1.5 and 14): the request fields that ask
// for it, the validator that keeps it to the same file, and what the answer
// says about where its body starts. Pure byte handling, no socket.
#pragma once

#include <cstdint>
#include <string>

namespace kuvaro {

// The validator to send back in If-Range for the file a head describes: its
// strong ETag, else its Last-Modified date; empty when it has neither (a
// weak ETag cannot be used: such a file is never resumed by it).
std::string ResumeValidator(const std::string& head);

// "Range: bytes=<from>-" and "If-Range: <validator>", each ending in CR LF.
// Empty for an empty validator: a file that cannot be told apart from a
// changed one is asked for whole.
std::string RangeFields(std::uint64_t from, const std::string& validator);

// A Content-Range value "bytes first-last/length" (the length may be "*").
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t length = 0;  // 0 when the server gave "*"
};

// The head's Content-Range field, name in any letter case; false when
// there is none or it is not a byte range with first <= last < length.
bool ParseContentRange(const std::string& head, ContentRange& range);

enum class RangeAnswer {
    kGoesOn,     // 206 of the same file from the byte asked for: the body is the rest
    kWhole,      // 200: the body is the whole file, from its first byte
    kStartOver,  // 416, or a 206 from anywhere else or of another file: nothing to go on from; ask again, whole
};

// What a request for the rest of a file asked for.
struct RangeAsked {
    std::uint64_t from = 0;  // the first byte wanted
    std::string validator;   // as sent in If-Range (ResumeValidator of the first answer)
    std::uint64_t length = 0;  // the file's length as the first answer gave it; 0: it gave none
};

// What an answer with `status` and `head` is to the request `asked`. A
// 206 goes on only when it is of the same file (RFC 9110, 13.1.5 and
// 14.4): its own ResumeValidator is the one asked with (a server or cache
// that ignores If-Range sends another file's bytes under another tag), and
// its Content-Range names the length the first answer gave (not checked
// when that gave none).
RangeAnswer JudgeRangeAnswer(int status, const std::string& head, const RangeAsked& asked);

}  // namespace kuvaro
