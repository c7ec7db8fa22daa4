/*
 * Checks the one-line text record that remembers a launcher which could not be put to use: its
 * digest, then a blank and the number of starts at which it did not take over. Formatting and
 * parsing are tested as inverses first, then the verdict a start draws from a record and the
 * published digest, then the record that follows a fault. The last test chains these steps,
 * handing the text one start writes to the next. Everything works on strings passed in, so the
 * tests share only the two digests.
 */
#include "update/failed_launcher.h"

#include <gtest/gtest.h>

#include <string>

namespace kuvaro {
namespace {

const std::string kDigest = "0123456789abcdef0123456789abcdef";
const std::string kOther = "fedcba9876543210fedcba9876543210";

TEST(FailedRecord, ReadsBackWhatItWrites) {
    const struct {
        FailedLauncher record;
        // A count of 0 is written as the bare digest, never as " 0", which the parser refuses.
        const char* text;
    } cases[] = {
        {{kDigest, 0}, "0123456789abcdef0123456789abcdef"},
        {{kDigest, 1}, "0123456789abcdef0123456789abcdef 1"},
        {{kDigest, kTakeOverTries}, "0123456789abcdef0123456789abcdef 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatFailedRecord(c.record), c.text);
        FailedLauncher read;
        ASSERT_TRUE(ParseFailedRecord(c.text, read));
        EXPECT_EQ(read.digest, c.record.digest);
        EXPECT_EQ(read.tries, c.record.tries);
        // The longest text here is 32 digits, a blank and a one-digit count, 34 characters, and
        // the limit must cover it.
        EXPECT_LE(std::string(c.text).size(), kLongestFailedRecord);
    }
    // An older launcher wrote the digest text alone, for every launcher it
    // remembered: it stays remembered.
    FailedLauncher read;
    ASSERT_TRUE(ParseFailedRecord(kDigest, read));
    // Zero tries does not mean no failure: it marks a lasting refusal, so it counts as remembered
    // just as the full 3 does, while 1 and 2 do not.
    EXPECT_TRUE(IsRemembered(read));
}

// Anything but a whole record is none, and leaves `read` as it was: at
// worst the launcher fetches once more.
TEST(FailedRecord, RefusesAnythingButAWholeRecord) {
    const std::string refused[] = {
        "",
        kDigest.substr(1),
        kDigest + "\n",
        kDigest + " ",
        kDigest + "  1",
        kDigest + " 0",
        kDigest + " 01",
        kDigest + " 4",  // past the bound
        kDigest + " 10",
        kDigest + " 1\n",
        kDigest + "\t1",
        kDigest + " x",
        kDigest + kDigest,
        "0123456789abcdef0123456789abcdeg",
        "0123456789ABCDEF0123456789ABCDEF",  // no digest text the launcher computes
        " 123456789abcdef0123456789abcdef",
        std::string(32, '\0'),
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        // Values no record can yield, as 7 is past the bound, so a parser that filled in either
        // field before refusing would show.
        FailedLauncher read{"untouched", 7};
        EXPECT_FALSE(ParseFailedRecord(text, read));
        EXPECT_EQ(read.digest, "untouched");
        EXPECT_EQ(read.tries, 7u);
    }
}

TEST(FailedRecord, AStartRefusesOnlyTheRememberedLauncherAndDropsARecordOfAnother) {
    const struct {
        const char* what;
        // The raw text, so that judging includes parsing: a stray line end gets the record dropped
        // even though its digest matches.
        std::string record;
        std::string published;
        RecordVerdict verdict;
    } cases[] = {
        {"an empty record", "", kDigest, RecordVerdict::kDrop},
        {"refused by the system", kDigest, kDigest, RecordVerdict::kRefuse},
        {"did not take over once", kDigest + " 1", kDigest, RecordVerdict::kTryAgain},
        {"did not take over twice", kDigest + " 2", kDigest, RecordVerdict::kTryAgain},
        {"did not take over at every start allowed", kDigest + " 3", kDigest, RecordVerdict::kRefuse},
        {"another published, after a refusal", kDigest, kOther, RecordVerdict::kDrop},
        {"another published, after a slow start", kDigest + " 2", kOther, RecordVerdict::kDrop},
        {"another published, after the last try", kDigest + " 3", kOther, RecordVerdict::kDrop},
        {"a record that does not hold", kDigest + "\n", kDigest, RecordVerdict::kDrop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JudgeFailedRecord(c.record, c.published), c.verdict);
    }
}

TEST(FailedRecord, ALastingRefusalIsRememberedAtOnceAndASlowStartAfterTheBound) {
    const struct {
        const char* what;
        std::string found;
        LauncherFault fault;
        // A refusal sets the count to 0 whatever was found. A slow start adds one only to a valid
        // record of the same digest: 2 becomes 3, 3 stays 3, and 0 stays 0 so that a refusal is
        // not weakened. Another launcher's record, or the invalid " 9", starts again at 1.
        FailedLauncher next;
        bool remembered;
    } cases[] = {
        {"refused, no record", "", LauncherFault::kRefused, {kDigest, 0}, true},
        {"refused after slow starts", kDigest + " 2", LauncherFault::kRefused, {kDigest, 0}, true},
        {"refused, another's record", kOther + " 1", LauncherFault::kRefused, {kDigest, 0}, true},
        {"first slow start", "", LauncherFault::kNotTakenOver, {kDigest, 1}, false},
        {"second slow start", kDigest + " 1", LauncherFault::kNotTakenOver, {kDigest, 2}, false},
        {"last slow start allowed", kDigest + " 2", LauncherFault::kNotTakenOver, {kDigest, 3}, true},
        {"one more after the bound", kDigest + " 3", LauncherFault::kNotTakenOver, {kDigest, 3}, true},
        {"slow after a refusal", kDigest, LauncherFault::kNotTakenOver, {kDigest, 0}, true},
        {"slow, another's record", kOther + " 2", LauncherFault::kNotTakenOver, {kDigest, 1}, false},
        {"slow, a record that does not hold", kDigest + " 9", LauncherFault::kNotTakenOver, {kDigest, 1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FailedLauncher next = NextFailedRecord(c.found, kDigest, c.fault);
        EXPECT_EQ(next.digest, c.next.digest);
        EXPECT_EQ(next.tries, c.next.tries);
        EXPECT_EQ(IsRemembered(next), c.remembered);
        // What the next start makes of what was written.
        EXPECT_EQ(JudgeFailedRecord(FormatFailedRecord(next), kDigest),
                  c.remembered ? RecordVerdict::kRefuse : RecordVerdict::kTryAgain);
    }
}

// Starts in a row that each end with the launcher not taking over: it is
// fetched at exactly kTakeOverTries starts, never at the one after.
TEST(FailedRecord, ASlowLauncherIsTriedAtTheBoundsStartsThenRefused) {
    std::string record;
    std::uint32_t tried = 0;
    // With a bound of 3, starts 0, 1 and 2 try and write the counts 1, 2 and 3; starts 3 and 4
    // must both be skipped.
    for (std::uint32_t start = 0; start < kTakeOverTries + 2; ++start) {
        // A skipped start leaves the record untouched, so the refusal also holds for the start
        // after it.
        if (!record.empty() && JudgeFailedRecord(record, kDigest) == RecordVerdict::kRefuse) continue;
        ++tried;
        // Only this text passes from one start to the next, so the count has to survive being
        // written and parsed.
        record = FormatFailedRecord(NextFailedRecord(record, kDigest, LauncherFault::kNotTakenOver));
    }
    EXPECT_EQ(tried, kTakeOverTries);
    EXPECT_EQ(record, kDigest + " " + std::to_string(kTakeOverTries));
}

}  // namespace
}  // namespace kuvaro
