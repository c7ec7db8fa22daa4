/*
 * Checks, without any socket, how the head of an HTTP answer is collected byte by byte and how
 * values are taken out of it. Feed plays the part of the connection and hands a string to a
 * HeadReader until the reader reports an end or the string runs out. ParseHeadValues and
 * TextBetween are given finished texts from tables of cases. Each test builds its own readers, so
 * the tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "http/head.h"

namespace kuvaro {
namespace {

struct BetweenCase {
    const char* text;
    const char* start;
    const char* end;
    const char* expected;
};

TEST(TextBetween, PicksTheFirstValue) {
    // A missing marker and an empty value both give an empty text, so callers cannot tell them
    // apart. In "abcb" the search for "b" starts at index 1, right after "a", and finds one there,
    // so the value has length 0 and the later "b" is not looked at.
    const BetweenCase cases[] = {
        {"a: 1\r\nb: 2\r\n", "b: ", "\r\n", "2"},
        {"x=1;x=2;", "x=", ";", "1"},
        {"no marker here", "Location: ", "\r\n", ""},
        {"Location: /x", "Location: ", "\r\n", ""},     // no end marker
        {"Location: \r\n", "Location: ", "\r\n", ""},   // empty value
        {"", "a", "b", ""},
        // The end marker is searched only after the start marker.
        {"\r\nLocation: v\r\n", "Location: ", "\r\n", "v"},
        // An end marker inside the start marker's own bytes does not count.
        {"ab", "a", "b", ""},
        {"abcb", "a", "b", ""},
        {"acb", "a", "b", "c"},
    };
    for (const BetweenCase& c : cases)
        EXPECT_EQ(TextBetween(c.text, c.start, c.end), c.expected) << c.text;
}

// Bytes after the first state other than More are not offered to the reader. The reader keeps its
// state between calls, so a second Feed continues the same head. An empty string gives More.
HeadReader::State Feed(HeadReader& reader, const std::string& bytes) {
    HeadReader::State state = HeadReader::State::More;
    for (char byte : bytes) {
        state = reader.Add(byte);
        if (state != HeadReader::State::More) break;
    }
    return state;
}

std::string HeadOfLength(std::size_t length) {
    std::string start = "HTTP/1.0 200 OK\r\nX-Fill: ";
    std::string end = "\r\n\r\n";
    // The fixed parts take 25 and 4 bytes, so the length must be at least 29 or the subtraction
    // wraps. For 4095 the fill is 4066 characters.
    return start + std::string(length - start.size() - end.size(), 'f') + end;
}

TEST(HeadReader, AcceptsHeadsUpTo4095Bytes) {
    HeadReader reader;
    std::string head = HeadOfLength(4095);
    EXPECT_EQ(Feed(reader, head), HeadReader::State::Complete);
    EXPECT_EQ(reader.head(), head);

    HeadReader shortest;
    // The end mark alone is enough: the reader does not ask for a status line.
    EXPECT_EQ(Feed(shortest, "\r\n\r\n"), HeadReader::State::Complete);
}

TEST(HeadReader, RefusesAHeadOnceItReaches4096Bytes) {
    HeadReader reader;
    std::string head = HeadOfLength(4096);
    // The 4096th byte also completes the blank line, so this fixes which rule wins: the limit goes
    // before the end mark.
    EXPECT_EQ(Feed(reader, head), HeadReader::State::TooLong);
    EXPECT_EQ(reader.head().size(), kMaxHeadBytes);
}

TEST(HeadReader, StopsAtTheBlankLineAndNotAByteLater) {
    HeadReader reader;
    std::string bytes = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody";
    EXPECT_EQ(Feed(reader, bytes), HeadReader::State::Complete);
    // Cuts off the four characters of "body", which Feed no longer passed on.
    EXPECT_EQ(reader.head(), bytes.substr(0, bytes.size() - 4));
}

TEST(HeadReader, NeverCompletesOnBareLineFeeds) {
    HeadReader reader;
    std::string lf_head = "HTTP/1.0 200 OK\nContent-Length: 4\n\n";
    EXPECT_EQ(Feed(reader, lf_head), HeadReader::State::More);
    // Goes on with the 35 bytes already held, so the limit is reached after 4061 more line feeds,
    // before the string is used up.
    EXPECT_EQ(Feed(reader, std::string(kMaxHeadBytes, '\n')), HeadReader::State::TooLong);
}

struct HeadCase {
    const char* head;
    std::int32_t status;
    std::uint32_t length;
    const char* location;
};

TEST(ParseHeadValues, TakesStatusLengthAndLocation) {
    // A length of 0 looks the same as no length. 4294967296 is one more than 32 bits can hold and
    // becomes the largest value, where wrapping would have turned it into 0.
    const HeadCase cases[] = {
        {"HTTP/1.1 404 Not Found\r\n\r\n", 404, 0, ""},
        {"HTTP/1.0 302 Found\r\nLocation: http://h/next\r\n\r\n", 302, 0, "http://h/next"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 1234\r\n\r\n", 200, 1234, ""},
        {"HTTP/1.1 200\r\n\r\n", 200, 0, ""},
        // Neither status-line form.
        {"HTTP/2 200\r\n\r\n", 0, 0, ""},
        {"ICY 200 OK\r\n\r\n", 0, 0, ""},
        // A 1.1 line that reads as 0 falls back to the 1.0 form.
        {"HTTP/1.1 abc\r\nX: HTTP/1.0 301\r\n\r\n", 301, 0, ""},
        // Exact case and one blank: anything else is no header at all.
        {"HTTP/1.0 200 OK\r\ncontent-length: 10\r\n\r\n", 200, 0, ""},
        {"HTTP/1.0 200 OK\r\nContent-Length:10\r\n\r\n", 200, 0, ""},
        {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", 200, 0, ""},
        {"HTTP/1.0 200 OK\r\nContent-Length:  7\r\n\r\n", 200, 7, ""},
        {"HTTP/1.0 200 OK\r\nContent-Length: 4294967296\r\n\r\n", 200, 0xFFFFFFFFu, ""},
        // The search looks at the whole head, not only at line starts.
        {"HTTP/1.0 200 OK\r\nX-Content-Length: 5\r\n\r\n", 200, 5, ""},
        {"HTTP/1.0 301 Moved\r\nlocation: /lower\r\nLocation: /upper\r\n\r\n", 301, 0, "/upper"},
    };
    for (const HeadCase& c : cases) {
        HeadValues values = ParseHeadValues(c.head);
        EXPECT_EQ(values.statusCode, c.status) << c.head;
        EXPECT_EQ(values.contentLength, c.length) << c.head;
        EXPECT_EQ(values.location, c.location) << c.head;
    }
}

TEST(ParseHeadValues, JoinsEveryContentEncodingHeaderInAnyLetterCase) {
    // Unlike Content-Length, this name is matched in any letter case and only at the start of a
    // header line. Blanks and tabs around the value are dropped, and repeated headers are joined
    // in their order with a comma and a blank.
    const struct {
        const char* head;
        const char* encoding;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 54\r\n\r\n", ""},
        {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n", "gzip"},
        {"HTTP/1.1 200 OK\r\ncontent-encoding:deflate \r\n\r\n", "deflate"},
        {"HTTP/1.1 200 OK\r\nCONTENT-ENCODING: \t x-gzip\r\nVary: Accept-Encoding\r\n\r\n", "x-gzip"},
        {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nX: 1\r\nContent-Encoding: br\r\n\r\n", "gzip, br"},
        // Only a header of that name: not one that ends in it, not a status line.
        {"HTTP/1.1 200 OK\r\nX-Content-Encoding: br\r\n\r\n", ""},
        {"Content-Encoding: gzip\r\n\r\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseHeadValues(c.head).contentEncoding, c.encoding) << c.head;
}

TEST(ParseHeadValues, StopsReadingAtAZeroByte) {
    std::string head("HTTP/1.0 200 OK\r\n", 17);
    // Added as a single character, because a zero byte inside a literal would end the text there.
    // The length that follows it must not be seen, so the result is 0 and not 9.
    head += '\0';
    head += "Content-Length: 9\r\n\r\n";
    EXPECT_EQ(ParseHeadValues(head).contentLength, 0u);
}

}  // namespace
}  // namespace kuvaro
