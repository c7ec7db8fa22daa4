// The request for the rest of a cut archive and what its answer means.
#include <gtest/gtest.h>

#include "http/byte_range.h"

namespace kuvaro {
namespace {

// Checks, with plain strings for heads and no network, the steps of resuming a cut download.
// ResumeValidator picks from a response head the string that marks one state of the file, and
// RangeFields turns it and an offset into request lines. ParseContentRange then reads which bytes
// a reply claims to carry, and JudgeRangeAnswer weighs status, head and the RangeAsked record to
// go on, take the whole or start over. An empty validator means none is usable: ResumeValidator
// returns it, and RangeFields makes no fields from it.
TEST(ResumeValidator, TakesAStrongTagElseTheDateElseNothing) {
    struct Case {
        const char* head;
        // The tag is expected with its own quotes but without the blanks around it; empty means
        // the head offers nothing to resume with.
        const char* validator;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nETag: \"5f-a1\"\r\nLast-Modified: Sat, 02 Jan 2027 10:00:00 GMT\r\n\r\n", "\"5f-a1\""},
        {"HTTP/1.1 200 OK\r\netag:   \"x\"  \r\n\r\n", "\"x\""},
        // A weak tag promises the same meaning, not the same bytes.
        {"HTTP/1.1 200 OK\r\nETag: W/\"x\"\r\nLast-Modified: Sat, 02 Jan 2027 10:00:00 GMT\r\n\r\n",
         "Sat, 02 Jan 2027 10:00:00 GMT"},
        {"HTTP/1.1 200 OK\r\nETag: W/\"x\"\r\n\r\n", ""},
        {"HTTP/1.1 200 OK\r\nETag: unquoted\r\n\r\n", ""},
        {"HTTP/1.1 200 OK\r\nETag: \"\r\n\r\n", ""},
        {"HTTP/1.0 200 OK\r\nlast-modified: Fri, 01 Jan 2027 00:00:00 GMT\r\n\r\n", "Fri, 01 Jan 2027 00:00:00 GMT"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n", ""},
        // Only header lines count: not the status line, nor a body after the head.
        {"HTTP/1.0 200 ETag: \"s\"\r\n\r\nETag: \"b\"\r\n", ""},
        {"HTTP/1.0 200 OK\r\nX-ETag: \"x\"\r\n\r\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ResumeValidator(c.head), c.validator) << c.head;
}

TEST(RangeFields, AskForTheRestOfTheSameFileOnly) {
    // The range has no end: 1234 is the first byte wanted, counted from zero, and the rest of the
    // file follows from it.
    EXPECT_EQ(RangeFields(1234, "\"t\""), "Range: bytes=1234-\r\nIf-Range: \"t\"\r\n");
    // The largest 64-bit offset, 2^64 - 1, has to come out in full, neither narrowed nor signed.
    EXPECT_EQ(RangeFields(18446744073709551615u, "d"), "Range: bytes=18446744073709551615-\r\nIf-Range: d\r\n");
    // Without a validator nothing ties the rest to the same file, so the Range line is left out
    // too and not just If-Range.
    EXPECT_EQ(RangeFields(5, ""), "");
    // A validator that would end the line cannot smuggle a field in.
    EXPECT_EQ(RangeFields(5, "\"a\"\r\nX: y"), "");
}

TEST(ParseContentRange, ReadsByteRangesAndRefusesTheRest) {
    struct Case {
        const char* field;
        bool parsed;
        // `last` is itself part of the range, so it must stay below `length`: 0-0/1 is one byte
        // and is taken, 5-10/10 is refused. A `length` of 0 stands for the unknown total written
        // as an asterisk.
        std::uint64_t first, last, length;
    };
    const Case cases[] = {
        {"Content-Range: bytes 100-199/200", true, 100, 199, 200},
        {"content-range:bytes 0-0/1", true, 0, 0, 1},
        {"Content-Range: bytes 7-9/*", true, 7, 9, 0},
        {"Content-Range: bytes 4294967296-8589934591/8589934592", true, 4294967296u, 8589934591u, 8589934592u},
        {"Content-Range: bytes */200", false, 0, 0, 0},       // a 416's
        {"Content-Range: bytes 5-4/10", false, 0, 0, 0},      // first past last
        {"Content-Range: bytes 5-10/10", false, 0, 0, 0},     // last past the end
        {"Content-Range: bytes 5-9/10x", false, 0, 0, 0},
        {"Content-Range: bytes 5-/10", false, 0, 0, 0},
        {"Content-Range: items 5-9/10", false, 0, 0, 0},
        {"Content-Range: bytes 99999999999999999999-1/2", false, 0, 0, 0},  // would overflow
        {"Content-Length: 10", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ContentRange range;
        // The field is looked up by name in a full head; the Content-Length row shows that a head
        // without it is a refusal.
        const std::string head = std::string("HTTP/1.1 206 Partial Content\r\n") + c.field + "\r\n\r\n";
        ASSERT_EQ(ParseContentRange(head, range), c.parsed) << c.field;
        // The zeros in the refused rows are only fillers: what `range` holds after a refusal is
        // not checked.
        if (!c.parsed) continue;
        EXPECT_EQ(range.first, c.first) << c.field;
        EXPECT_EQ(range.last, c.last) << c.field;
        EXPECT_EQ(range.length, c.length) << c.field;
    }
}

// A 206 goes on only when its range starts at the byte asked for, its own validator equals the one
// sent, and its total agrees with a known length. Each refused 206 row spoils one of these.
TEST(JudgeRangeAnswer, GoesOnOnlyFromTheByteAskedForOfTheSameFile) {
    const std::string date = "Sat, 02 Jan 2027 10:00:00 GMT";
    struct Case {
        const char* what;
        int status;
        std::string fields;
        std::string validator;  // asked with in If-Range
        // Zero means no total was known; the total in the answer is then not compared, which is
        // why 900-4999/5000 goes on.
        std::uint64_t length;   // as the first answer gave it
        // Only the 200 row expects kWhole, and its changed tag does no harm there because the body
        // is the file from its start. The 500 row starts over although its range and tag match.
        RangeAnswer answer;
    };
    const Case cases[] = {
        {"the rest of the same file", 206, "Content-Range: bytes 900-999/1000\r\nETag: \"v1\"", "\"v1\"", 1000,
         RangeAnswer::kGoesOn},
        {"from elsewhere", 206, "Content-Range: bytes 0-999/1000\r\nETag: \"v1\"", "\"v1\"", 1000,
         RangeAnswer::kStartOver},
        {"from a byte later", 206, "Content-Range: bytes 901-999/1000\r\nETag: \"v1\"", "\"v1\"", 1000,
         RangeAnswer::kStartOver},
        {"no range named", 206, "Content-Length: 100\r\nETag: \"v1\"", "\"v1\"", 1000, RangeAnswer::kStartOver},
        // A server or cache that ignored If-Range: another file's bytes.
        {"another tag", 206, "Content-Range: bytes 900-999/1000\r\nETag: \"v2\"", "\"v1\"", 1000,
         RangeAnswer::kStartOver},
        {"no validator at all", 206, "Content-Range: bytes 900-999/1000", "\"v1\"", 1000, RangeAnswer::kStartOver},
        {"the same tag made weak", 206, "Content-Range: bytes 900-999/1000\r\nETag: W/\"v1\"", "\"v1\"", 1000,
         RangeAnswer::kStartOver},
        {"a tag differing in case", 206, "Content-Range: bytes 900-999/1000\r\nETag: \"V1\"", "\"v1\"", 1000,
         RangeAnswer::kStartOver},
        {"another total length", 206, "Content-Range: bytes 900-1999/2000\r\nETag: \"v1\"", "\"v1\"", 1000,
         RangeAnswer::kStartOver},
        {"an unknown total length", 206, "Content-Range: bytes 900-999/*\r\nETag: \"v1\"", "\"v1\"", 1000,
         RangeAnswer::kStartOver},
        {"no length to compare with", 206, "Content-Range: bytes 900-4999/5000\r\nETag: \"v1\"", "\"v1\"", 0,
         RangeAnswer::kGoesOn},
        {"the same date", 206, "Content-Range: bytes 900-999/1000\r\nLast-Modified: " + date, date, 1000,
         RangeAnswer::kGoesOn},
        {"another date", 206, "Content-Range: bytes 900-999/1000\r\nLast-Modified: Sun, 03 Jan 2027 10:00:00 GMT",
         date, 1000, RangeAnswer::kStartOver},
        // Asked by its date, the file now has a tag: its validator is that.
        {"a tag where a date was asked", 206,
         "Content-Range: bytes 900-999/1000\r\nETag: \"v1\"\r\nLast-Modified: " + date, date, 1000,
         RangeAnswer::kStartOver},
        {"If-Range failed, or no ranges", 200, "ETag: \"changed\"", "\"v1\"", 1000, RangeAnswer::kWhole},
        {"the file got shorter", 416, "Content-Range: bytes */900", "\"v1\"", 1000, RangeAnswer::kStartOver},
        {"a failure", 500, "Content-Range: bytes 900-999/1000\r\nETag: \"v1\"", "\"v1\"", 1000,
         RangeAnswer::kStartOver},
    };
    for (const Case& c : cases) {
        const std::string head = "HTTP/1.1 " + std::to_string(c.status) + " X\r\n" + c.fields + "\r\n\r\n";
        RangeAsked asked;
        // Every row asks from byte 900, so 900-999 can go on, while 0-999 and 901-999 would repeat
        // or skip bytes.
        asked.from = 900;
        asked.validator = c.validator;
        asked.length = c.length;
        EXPECT_EQ(JudgeRangeAnswer(c.status, head, asked), c.answer) << c.what;
    }
}

TEST(RangeFields, AValidatorWithAnyControlByteIsNeverSentBack) {
    // Tab, 0x01 and 0x7f do not end a line, yet they are refused like the newline: the rule covers
    // control bytes in general, not just line ends.
    for (const char* validator : {"\"a\tb\"", "\"a\x01\"", "\"a\x7f\"", "\"a\nb\""})
        EXPECT_EQ(RangeFields(5, validator), "") << validator;
    // The same rule holds when the tag is read; this head has no date to fall back on, so nothing
    // is left.
    EXPECT_EQ(ResumeValidator("HTTP/1.1 200 OK\r\nETag: \"a\x01\"\r\n\r\n"), "");
}

}  // namespace
}  // namespace kuvaro
