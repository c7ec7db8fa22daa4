// Saved points of a cut download: what is written comes back, and nothing
// else is ever taken for a point.
#include <gtest/gtest.h>

#include "update/resume_point.h"

#include <vector>

namespace kuvaro {
namespace {

ResumePoint Sample() {
    ResumePoint point;
    point.name = "kuvaro.exe";
    point.digestText = "0123456789abcdef0123456789abcdef";
    point.validator = "\"5f-a1\"";
    point.taken = 0x123456789ull;
    point.length = 0x1234567890ull;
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
        EXPECT_EQ(read.length, point.length);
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

UnpackPoint SampleUnpack() {
    UnpackPoint point;
    point.name = "kuvaro.exe";
    point.digestText = "0123456789abcdef0123456789abcdef";
    point.validator = "\"5f-a1\"";
    point.statement = "fedcba9876543210fedcba9876543210";
    point.gzip.offset = 0x10203040ull;
    point.gzip.bits = 5;
    point.gzip.value = 0x13;
    point.gzip.window = std::string(32 * 1024, 'w');
    point.gzip.window[7] = '\0';
    point.gzip.crc = 0xcafef00d;
    point.gzip.memberOut = 0x80000001ull;
    point.gzip.unpacked = 0x180000001ull;
    point.length = 0x0a0b0c0d0e0full;
    point.output = 0x01020304;
    return point;
}

TEST(UnpackPoint, RoundTripsAndNothingElseIsOne) {
    UnpackPoint small = SampleUnpack();
    small.gzip.window = "ab";
    small.gzip.bits = 0;
    small.gzip.value = 0;
    small.gzip.memberOut = small.gzip.unpacked = 2;
    for (const UnpackPoint& point : {SampleUnpack(), small}) {
        const std::string bytes = EncodeUnpackPoint(point);
        ASSERT_FALSE(bytes.empty());
        EXPECT_LE(bytes.size(), kMaxUnpackPointBytes);
        UnpackPoint read;
        ASSERT_TRUE(DecodeUnpackPoint(bytes, read));
        EXPECT_EQ(read.name, point.name);
        EXPECT_EQ(read.digestText, point.digestText);
        EXPECT_EQ(read.validator, point.validator);
        EXPECT_EQ(read.statement, point.statement);
        EXPECT_EQ(read.gzip.offset, point.gzip.offset);
        EXPECT_EQ(read.gzip.bits, point.gzip.bits);
        EXPECT_EQ(read.gzip.value, point.gzip.value);
        EXPECT_EQ(read.gzip.window, point.gzip.window);
        EXPECT_EQ(read.gzip.crc, point.gzip.crc);
        EXPECT_EQ(read.gzip.memberOut, point.gzip.memberOut);
        EXPECT_EQ(read.gzip.unpacked, point.gzip.unpacked);
        EXPECT_EQ(read.length, point.length);
        EXPECT_EQ(read.output, point.output);
        // Neither kind is taken for the other.
        ResumePoint other;
        EXPECT_FALSE(DecodeResumePoint(bytes, other));
    }
    UnpackPoint read;
    EXPECT_FALSE(DecodeUnpackPoint(EncodeResumePoint(Sample()), read));
    const std::string bytes = EncodeUnpackPoint(small);
    for (std::size_t length = 0; length < bytes.size(); ++length)
        EXPECT_FALSE(DecodeUnpackPoint(bytes.substr(0, length), read)) << length;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
        EXPECT_FALSE(DecodeUnpackPoint(damaged, read)) << at;
    }
    EXPECT_FALSE(DecodeUnpackPoint(bytes + "x", read));
}

TEST(UnpackPoint, FieldsOutsideTheFormAreNotWritten) {
    std::vector<UnpackPoint> points(7, SampleUnpack());
    points[0].validator.clear();
    points[1].gzip.window.push_back('x');                       // past 32 KiB
    points[2].gzip.memberOut = points[2].gzip.window.size() - 1;  // more window than output
    points[3].gzip.unpacked = points[3].gzip.memberOut - 1;     // a member longer than the archive's output
    points[4].gzip.bits = 8;
    points[5].gzip.value = 1 << points[5].gzip.bits;
    points[6].gzip.offset = 0;
    for (const UnpackPoint& point : points) EXPECT_EQ(EncodeUnpackPoint(point), "");
}

TEST(ResumePointNumber, OnePerNameAndTheSameEveryTime) {
    EXPECT_EQ(ResumePointNumber("kuvaro.exe"), ResumePointNumber("kuvaro.exe"));
    EXPECT_NE(ResumePointNumber("kuvaro.exe"), ResumePointNumber("gdiplus.dll"));
}

}  // namespace
}  // namespace kuvaro
