/*
 * Checks how HTTP dates, cache directives and raw response heads are read, with tables whose rows
 * carry their expected result. The cache test chains two steps: the head text is first split into
 * fields, then those fields are judged against a fixed time. Each row's input is streamed into its
 * assertions, so a failure names the row that broke.
 */
#include "check/head_fields.h"

#include <gtest/gtest.h>

namespace kuvaro::check {
namespace {

using Kind = CacheAllowance::Kind;
// Wed, 16 Dec 2026 04:00:00 GMT
constexpr std::int64_t kNow = 1797393600;

// Three spellings of one moment must give the same seconds, with the two-digit year 26 read as
// 2026. The other valid rows pin the epoch itself, a date before 2000 and the leap day of 2000.
// The invalid rows cover bare numbers, empty text, a missing time, an unknown month and hour 25.
TEST(HttpDate, TheThreeFormsAndNothingElse) {
    struct Case {
        const char* text;
        bool valid;
        std::int64_t seconds;
    } cases[] = {
        {"Wed, 16 Dec 2026 04:00:00 GMT", true, kNow},
        {"Wednesday, 16-Dec-26 04:00:00 GMT", true, kNow},
        {"Wed Dec 16 04:00:00 2026", true, kNow},
        {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
        {"Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777},
        {"Tue, 29 Feb 2000 23:59:59 GMT", true, 951868799},
        {"0", false, 0},
        {"-1", false, 0},
        {"", false, 0},
        {"Wed, 16 Dec 2026", false, 0},
        {"Wed, 16 Foo 2026 04:00:00 GMT", false, 0},
        {"Wed, 16 Dec 2026 25:00:00 GMT", false, 0},
    };
    for (const Case& c : cases) {
        // Starting from -1 lets the epoch row, which expects 0, fail if the parser reports success
        // without storing a result.
        std::int64_t seconds = -1;
        EXPECT_EQ(ParseHttpDate(c.text, seconds), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }
}

// Seconds count only for a fresh answer; the other two kinds expect 0. With a Date field, Expires
// is measured from it: 17 Dec minus 16 Dec gives 86400. Without one it is measured from kNow, so
// 05:00 against 04:00 gives 3600. An unreadable max-age or Expires means revalidation, while a
// head naming no lifetime at all is heuristic.
TEST(CacheAllowance, WhatASharedCacheMayDo) {
    struct Case {
        const char* head;
        Kind kind;
        std::int64_t seconds;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\n\r\n", Kind::kRevalidate, 0},
        {"HTTP/1.1 200 OK\r\ncache-control: No-Store\r\n\r\n", Kind::kRevalidate, 0},
        {"HTTP/1.1 200 OK\r\nCache-Control: private, max-age=600\r\n\r\n", Kind::kRevalidate, 0},
        {"HTTP/1.1 200 OK\r\nCache-Control: max-age=0\r\n\r\n", Kind::kRevalidate, 0},
        {"HTTP/1.1 200 OK\r\nCache-Control: max-age=\"30\"\r\n\r\n", Kind::kFresh, 30},
        {"HTTP/1.1 200 OK\r\nCache-Control: public, max-age=86400\r\n\r\n", Kind::kFresh, 86400},
        // A shared cache takes s-maxage over max-age.
        {"HTTP/1.1 200 OK\r\nCache-Control: max-age=0, s-maxage=3600\r\n\r\n", Kind::kFresh, 3600},
        // Repeated fields count together.
        {"HTTP/1.1 200 OK\r\nCache-Control: public\r\nCache-Control: no-cache\r\n\r\n", Kind::kRevalidate, 0},
        {"HTTP/1.1 200 OK\r\nCache-Control: max-age=soon\r\n\r\n", Kind::kRevalidate, 0},
        // Cache-Control's lifetime wins over Expires.
        {"HTTP/1.1 200 OK\r\nCache-Control: max-age=10\r\nExpires: Thu, 17 Dec 2026 04:00:00 GMT\r\n\r\n",
         Kind::kFresh, 10},
        {"HTTP/1.1 200 OK\r\nDate: Wed, 16 Dec 2026 04:00:00 GMT\r\nExpires: Thu, 17 Dec 2026 04:00:00 GMT\r\n\r\n",
         Kind::kFresh, 86400},
        {"HTTP/1.1 200 OK\r\nExpires: Wed, 16 Dec 2026 05:00:00 GMT\r\n\r\n", Kind::kFresh, 3600},
        {"HTTP/1.1 200 OK\r\nDate: Wed, 16 Dec 2026 04:00:00 GMT\r\nExpires: Wed, 16 Dec 2026 03:00:00 GMT\r\n\r\n",
         Kind::kRevalidate, 0},
        {"HTTP/1.1 200 OK\r\nExpires: 0\r\n\r\n", Kind::kRevalidate, 0},
        {"HTTP/1.1 200 OK\r\nCache-Control: public\r\nLast-Modified: Tue, 15 Dec 2026 04:00:00 GMT\r\n\r\n",
         Kind::kHeuristic, 0},
        {"HTTP/1.0 200 OK\n\n", Kind::kHeuristic, 0},
    };
    for (const Case& c : cases) {
        const CacheAllowance allowance = SharedCacheAllowance(HeaderFields(c.head), kNow);
        EXPECT_EQ(allowance.kind, c.kind) << c.head;
        EXPECT_EQ(allowance.seconds, c.seconds) << c.head;
    }
}

// The line without a colon is dropped, which leaves two fields, and the value a:b shows that only
// the first colon separates. Lookup by name ignores case, though the stored name keeps its own.
TEST(HeaderFields, NamesAsSentValuesTrimmedStatusLineLeftOut) {
    const auto fields = HeaderFields("HTTP/1.1 200 OK\r\nContent-Length:  32 \r\nX-Odd\r\nx-two: a:b\r\n\r\n");
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].name, "Content-Length");
    EXPECT_EQ(fields[0].value, "32");
    EXPECT_EQ(FieldValue(fields, "X-TWO"), "a:b");
    EXPECT_FALSE(HasField(fields, "HTTP/1.1 200 OK"));
}

}  // namespace
}  // namespace kuvaro::check
