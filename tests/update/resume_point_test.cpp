// Saved points of a cut download: what is written comes back, and nothing
// else is ever taken for a point.
#include <gtest/gtest.h>

#include "update/resume_point.h"

namespace kuvaro {
namespace {

ResumePoint Sample() {
    ResumePoint point;
    point.name = "kuvaro.exe";
    point.digestText = "0123456789abcdef0123456789abcdef";
    point.validator = "\"5f-a1\"";
    point.taken = 0x123456789ull;
    point.archive = 0xdeadbeef;
    return point;
}

TEST(ResumePoint, RoundTrips) {
    ResumePoint dated = Sample();
    dated.validator = "Sat, 02 Jan 2027 10:00:00 GMT";
    dated.taken = 0;
    for (const ResumePoint& point : {Sample(), dated}) {
        const std::string bytes = EncodeResumePoint(point);
        ASSERT_FALSE(bytes.empty());
        EXPECT_LE(bytes.size(), kMaxResumePointBytes);
        ResumePoint read;
        ASSERT_TRUE(DecodeResumePoint(bytes, read));
        EXPECT_EQ(read.name, point.name);
        EXPECT_EQ(read.digestText, point.digestText);
        EXPECT_EQ(read.validator, point.validator);
        EXPECT_EQ(read.taken, point.taken);
        EXPECT_EQ(read.archive, point.archive);
    }
}

TEST(ResumePoint, ATornOrDamagedPointIsNone) {
    const std::string bytes = EncodeResumePoint(Sample());
    ResumePoint read;
    // Every cut short: the end of a write that did not finish.
    for (std::size_t length = 0; length < bytes.size(); ++length)
        EXPECT_FALSE(DecodeResumePoint(bytes.substr(0, length), read)) << length;
    // Every byte changed, the checksum's included.
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
        EXPECT_FALSE(DecodeResumePoint(damaged, read)) << at;
    }
    EXPECT_FALSE(DecodeResumePoint(bytes + "x", read));
    EXPECT_FALSE(DecodeResumePoint(std::string(kMaxResumePointBytes + 1, 'K'), read));
}

TEST(ResumePoint, FieldsOutsideTheFormAreNotWritten) {
    ResumePoint noValidator = Sample();
    noValidator.validator.clear();
    ResumePoint noName = Sample();
    noName.name.clear();
    ResumePoint lineBreak = Sample();
    lineBreak.validator = "\"a\"\r\nX: y";
    ResumePoint longDigest = Sample();
    longDigest.digestText.assign(65, 'a');
    for (const ResumePoint& point : {noValidator, noName, lineBreak, longDigest})
        EXPECT_EQ(EncodeResumePoint(point), "");
}

TEST(ResumePointNumber, OnePerNameAndTheSameEveryTime) {
    EXPECT_EQ(ResumePointNumber("kuvaro.exe"), ResumePointNumber("kuvaro.exe"));
    EXPECT_NE(ResumePointNumber("kuvaro.exe"), ResumePointNumber("gdiplus.dll"));
}

}  // namespace
}  // namespace kuvaro
