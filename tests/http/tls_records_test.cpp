#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "http/tls_records.h"

namespace kuvaro {
namespace {

std::vector<unsigned char> Bytes(std::initializer_list<int> values) {
    std::vector<unsigned char> bytes;
    for (int v : values) bytes.push_back(static_cast<unsigned char>(v));
    return bytes;
}

TEST(FrameOf, JudgesTheFirstRecordByItsHeader) {
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        TlsFrame frame;
        std::size_t recordBytes;
    } cases[] = {
        {"nothing yet", {}, TlsFrame::kIncomplete, 0},
        {"a header in part", Bytes({23, 3, 3, 0}), TlsFrame::kIncomplete, 0},
        {"a header and part of the body", Bytes({23, 3, 3, 0, 3, 1, 2}), TlsFrame::kIncomplete, 0},
        {"a whole record", Bytes({23, 3, 3, 0, 3, 1, 2, 3}), TlsFrame::kRecord, 8},
        {"a whole record and the next one's start", Bytes({22, 3, 1, 0, 1, 9, 23, 3}), TlsFrame::kRecord, 6},
        {"an empty record", Bytes({21, 3, 3, 0, 0}), TlsFrame::kRecord, 5},
        {"change cipher spec", Bytes({20, 3, 3, 0, 1, 1}), TlsFrame::kRecord, 6},
        // A plain HTTP answer on a TLS port is refused at its first byte.
        {"plain HTTP", Bytes({'H'}), TlsFrame::kMalformed, 0},
        {"content type below TLS's", Bytes({19, 3, 3, 0, 0}), TlsFrame::kMalformed, 0},
        {"content type above TLS's", Bytes({24}), TlsFrame::kMalformed, 0},
        {"SSL 2 style header", Bytes({22, 2}), TlsFrame::kMalformed, 0},
        {"longest ciphertext allowed", Bytes({23, 3, 3, 0x48, 0x00}), TlsFrame::kIncomplete, 0},
        {"one byte longer", Bytes({23, 3, 3, 0x48, 0x01}), TlsFrame::kMalformed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t recordBytes = 0;
        EXPECT_EQ(FrameOf(c.bytes.data(), c.bytes.size(), &recordBytes), c.frame);
        if (c.frame == TlsFrame::kRecord) {
            EXPECT_EQ(recordBytes, c.recordBytes);
        }
    }
}

TEST(TlsInbox, KeepsOnlyWhatSchannelLeftAndStopsWhenFull) {
    TlsInbox inbox;
    const char first[] = "\x17\x03\x03\x00\x02" "ab" "\x17\x03\x03\x00\x02" "c";
    const std::size_t firstBytes = sizeof first - 1;
    std::memcpy(inbox.space(), first, firstBytes);
    inbox.Received(firstBytes);
    std::size_t recordBytes = 0;
    ASSERT_EQ(inbox.First(&recordBytes), TlsFrame::kRecord);
    EXPECT_EQ(recordBytes, 7u);

    // The second record's beginning is what is held; before the receive of
    // its end it moves to the front, so that the room is all there again.
    inbox.KeepLast(firstBytes - recordBytes);
    EXPECT_EQ(inbox.size(), 6u);
    EXPECT_EQ(inbox.First(&recordBytes), TlsFrame::kIncomplete);
    EXPECT_EQ(inbox.spaceSize(), kTlsInboxBytes - firstBytes);
    inbox.MakeRoom();
    EXPECT_EQ(inbox.spaceSize(), kTlsInboxBytes - 6);
    inbox.space()[0] = 'd';
    inbox.Received(1);
    ASSERT_EQ(inbox.First(&recordBytes), TlsFrame::kRecord);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inbox.data()), 7), std::string("\x17\x03\x03\x00\x02" "cd", 7));

    // Asked to keep more than it holds, it keeps what it has.
    inbox.KeepLast(100);
    EXPECT_EQ(inbox.size(), 7u);
    inbox.Clear();
    EXPECT_TRUE(inbox.empty());

    // A peer that sends more than fits is cut off at the buffer's end.
    inbox.Received(kTlsInboxBytes - 1);
    EXPECT_EQ(inbox.spaceSize(), 1u);
    inbox.Received(10);
    EXPECT_EQ(inbox.size(), kTlsInboxBytes);
    EXPECT_EQ(inbox.spaceSize(), 0u);
}

}  // namespace
}  // namespace kuvaro
