// What a launcher keeps of a release fetched ahead of its switch: the
// record's text comes back as written and nothing else is taken for one,
// and the choices made from it at a start and after the pointer is read.
#include <gtest/gtest.h>

#include "integrity/md5.h"
#include "update/ahead_record.h"
#include "update/resume_point.h"

#include <string>
#include <vector>

namespace kuvaro {
namespace {

constexpr char kStaged[] = "http://cdn.example/client/r8/";

std::string SumOf(const std::string& text) { return Md5HexOf(text.data(), text.size()); }

AheadRecord Sample() {
    AheadRecord record;
    record.release = kStaged;
    AheadFile client;
    client.name = "kuvaro.exe";
    client.digestText = "0123456789abcdef0123456789abcdef";
    client.kept = 0xdeadbeef;
    client.size = 0x123456789ull;
    AheadFile library;
    library.name = "d3dx9_43.dll";
    library.state = AheadState::kCurrent;
    library.digestText = kNoDigest;
    record.files = {client, library};
    return record;
}

TEST(AheadRecord, RoundTripsInItsTextForm) {
    const AheadRecord record = Sample();
    const std::string bytes = EncodeAheadRecord(record);
    // The form a support engineer may read in the player's folder.
    EXPECT_EQ(bytes.substr(0, bytes.rfind("sum ")),
              "KVAHEAD1\n"
              "release http://cdn.example/client/r8/\n"
              "kept kuvaro.exe 0123456789abcdef0123456789abcdef deadbeef 4886718345\n"
              "current d3dx9_43.dll - 00000000 0\n");
    AheadRecord read;
    ASSERT_TRUE(DecodeAheadRecord(bytes, read));
    EXPECT_EQ(read.release, record.release);
    ASSERT_EQ(read.files.size(), 2u);
    EXPECT_EQ(read.files[0].name, "kuvaro.exe");
    EXPECT_EQ(read.files[0].state, AheadState::kKept);
    EXPECT_EQ(read.files[0].digestText, record.files[0].digestText);
    EXPECT_EQ(read.files[0].kept, 0xdeadbeefu);
    EXPECT_EQ(read.files[0].size, 0x123456789ull);
    EXPECT_EQ(read.files[1].state, AheadState::kCurrent);

    // A launcher whose staged folder leaves its own file out.
    AheadRecord unpublished = record;
    AheadFile launcher;
    launcher.name = "kuvaro-launcher.exe";
    launcher.state = AheadState::kUnpublished;
    launcher.digestText = kNoDigest;
    unpublished.files.push_back(launcher);
    const std::string withLauncher = EncodeAheadRecord(unpublished);
    EXPECT_NE(withLauncher.find("\nunpublished kuvaro-launcher.exe - 00000000 0\n"), std::string::npos);
    AheadRecord readBack;
    ASSERT_TRUE(DecodeAheadRecord(withLauncher, readBack));
    ASSERT_EQ(readBack.files.size(), 3u);
    EXPECT_EQ(readBack.files[2].state, AheadState::kUnpublished);

    // A record begun, nothing fetched yet, and one with a refusal.
    AheadRecord begun;
    begun.release = kStaged;
    AheadRecord refused = begun;
    AheadFile file;
    file.name = "kuvaro.exe";
    file.state = AheadState::kRefused;
    file.digestText = "ffffffffffffffffffffffffffffffff";
    refused.files = {file};
    for (const AheadRecord& other : {begun, refused}) {
        AheadRecord back;
        ASSERT_TRUE(DecodeAheadRecord(EncodeAheadRecord(other), back));
        ASSERT_EQ(back.files.size(), other.files.size());
        if (!back.files.empty()) {
            EXPECT_EQ(back.files[0].state, AheadState::kRefused);
        }
    }
}

TEST(AheadRecord, ATornOrDamagedRecordIsNone) {
    const std::string bytes = EncodeAheadRecord(Sample());
    AheadRecord read;
    for (std::size_t length = 0; length < bytes.size(); ++length)
        EXPECT_FALSE(DecodeAheadRecord(bytes.substr(0, length), read)) << length;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
        EXPECT_FALSE(DecodeAheadRecord(damaged, read)) << at;
    }
    EXPECT_FALSE(DecodeAheadRecord(bytes + "x", read));
    EXPECT_FALSE(DecodeAheadRecord(bytes + bytes, read));
}

// Lines that a sum made over them would still not make a record: the form
// is exactly the one the encoder writes.
TEST(AheadRecord, OnlyTheEncodersFormIsRead) {
    const std::vector<std::string> bodies = {
        "KVAHEAD2\nrelease a\n",
        "KVAHEAD1\n",
        "KVAHEAD1\nrelease \n",
        "KVAHEAD1\nrelease a b\n",
        "KVAHEAD1\nrelease a\nkept kuvaro.exe 0123 DEADBEEF 1\n",
        "KVAHEAD1\nrelease a\nkept kuvaro.exe 0123 deadbee 1\n",
        "KVAHEAD1\nrelease a\nkept kuvaro.exe 0123 deadbeef 01\n",
        "KVAHEAD1\nrelease a\nkept kuvaro.exe 0123 deadbeef -1\n",
        "KVAHEAD1\nrelease a\nkept kuvaro.exe 0123  deadbeef 1\n",
        "KVAHEAD1\nrelease a\nkept kuvaro.exe 0123 deadbeef 1 extra\n",
        "KVAHEAD1\nrelease a\nlost kuvaro.exe 0123 deadbeef 1\n",
        "KVAHEAD1\nrelease a\nkept kuvaro.exe 0123 deadbeef 1\nkept kuvaro.exe 0123 deadbeef 1\n",
        "KVAHEAD1\r\nrelease a\r\n",
    };
    for (const std::string& body : bodies) {
        const std::string bytes = body + "sum " + SumOf(body) + "\n";
        AheadRecord read;
        EXPECT_FALSE(DecodeAheadRecord(bytes, read)) << body;
    }
    // The same form with the fields right is one.
    const std::string body = "KVAHEAD1\nrelease a\nkept kuvaro.exe 0123 deadbeef 1\n";
    AheadRecord read;
    EXPECT_TRUE(DecodeAheadRecord(body + "sum " + SumOf(body) + "\n", read));
}

TEST(AheadRecord, FieldsThatCannotBeWrittenBackMakeNoRecord) {
    const std::vector<std::string> releases = {"", "http://h/r1/ x", "http://h/r1/\n", std::string(3000, 'a')};
    for (const std::string& release : releases) {
        AheadRecord record = Sample();
        record.release = release;
        EXPECT_EQ(EncodeAheadRecord(record), "") << release;
    }
    AheadRecord twice = Sample();
    twice.files.push_back(twice.files[0]);
    EXPECT_EQ(EncodeAheadRecord(twice), "");
    AheadRecord blank = Sample();
    blank.files[0].digestText = "";
    EXPECT_EQ(EncodeAheadRecord(blank), "");
}

TEST(AheadRecord, WhatAStartDoesWithWhatIsKept) {
    struct Case {
        const char* live;
        KeptAtStart expected;
    };
    const Case cases[] = {
        {"http://cdn.example/client/r8/", KeptAtStart::kSwitch},
        {"http://cdn.example/client/r7/", KeptAtStart::kKeep},  // not live yet
        {"http://cdn.example/client/r9/", KeptAtStart::kDrop},  // gone past it
        {"http://cdn.example/client/r10/", KeptAtStart::kDrop},
        {"http://other.example/client/r9/", KeptAtStart::kKeep},  // another folder says nothing of it
        {"http://cdn.example/client/", KeptAtStart::kKeep},
        {"", KeptAtStart::kKeep},  // a message, or a window closed before the text came
    };
    for (const Case& c : cases) EXPECT_EQ(JudgeKeptAtStart(kStaged, c.live), c.expected) << c.live;
    // A record of an address that is no release folder was never the pointer's.
    EXPECT_EQ(JudgeKeptAtStart("http://cdn.example/client/", "http://cdn.example/client/r9/"), KeptAtStart::kDrop);
}

TEST(AheadRecord, WhatThePointerSaysOfWhatIsKept) {
    EXPECT_EQ(JudgeKeptAfterPointer(kStaged, PointerAnswer::kNames, kStaged), KeptAfterPointer::kGoOn);
    EXPECT_EQ(JudgeKeptAfterPointer(kStaged, PointerAnswer::kNames, "http://cdn.example/client/r9/"),
              KeptAfterPointer::kDrop);
    EXPECT_EQ(JudgeKeptAfterPointer(kStaged, PointerAnswer::kWithdrawn, ""), KeptAfterPointer::kDrop);
    EXPECT_EQ(JudgeKeptAfterPointer(kStaged, PointerAnswer::kUnknown, ""), KeptAfterPointer::kKeep);
}

TEST(AheadRecord, CompleteOnceEveryWantedFileHasAnEntry) {
    const AheadRecord record = Sample();
    EXPECT_TRUE(AheadComplete(record, {"kuvaro.exe"}));
    EXPECT_TRUE(AheadComplete(record, {"kuvaro.exe", "d3dx9_43.dll"}));
    AheadRecord partial = record;
    partial.files.pop_back();
    EXPECT_FALSE(AheadComplete(partial, {"kuvaro.exe", "d3dx9_43.dll"}));
    EXPECT_FALSE(AheadComplete(AheadRecord(), {"kuvaro.exe"}));
}

TEST(AheadRecord, ItsNamesAreApartFromTheLiveDownloads) {
    EXPECT_NE(AheadRecordNumber(), ResumePointNumber("kuvaro.exe"));
    EXPECT_NE(ResumePointNumber(AheadPointName("kuvaro.exe")), ResumePointNumber("kuvaro.exe"));
    EXPECT_NE(ResumePointNumber(AheadPointName("kuvaro.exe")), AheadRecordNumber());
    // A point's save is written under the number beside it (number ^ 1).
    EXPECT_NE(ResumePointNumber(AheadPointName("kuvaro.exe")) ^ 1u, AheadRecordNumber());
}

}  // namespace
}  // namespace kuvaro
