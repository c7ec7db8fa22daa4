/*
 * Checks how the server's resource info text is requested, classified and decoded, using tables of
 * byte strings. A body that starts with the exact bytes BASEURL= yields the rest as a base
 * address, any other non-empty body is a message kept whole, and an empty body is its own kind.
 * The encoding tests cover the next step for a message, choosing between Shift_JIS and UTF-8 from
 * its bytes alone. The tests share no state and need no network.
 */
#include "update/resource_info.h"

#include "layout/message_text.h"

#include <gtest/gtest.h>

namespace kuvaro {
namespace {

// One body and its expected classification. The texts are std::string, not char pointers, so a row
// can carry a zero byte with its true length.
struct Case {
    const char* name;
    std::string text;
    ResourceInfoKind kind;
    // For an address this is what follows the eight prefix bytes, for a message the whole text,
    // and for an empty body nothing.
    std::string value;
};

TEST(ResourceInfo, ClassifiesTextsByteForByte) {
    // Put in front, these three bytes move the prefix to offset 3, so the text no longer starts
    // with it and counts as a message.
    const std::string bom = "\xEF\xBB\xBF";
    // The row with a zero byte passes its length, since a plain literal would end at the zero: 8
    // prefix bytes plus 3 give 11, and 3 remain as the value.
    const Case cases[] = {
        {"address ending in slash", "BASEURL=http://cdn.example/app/", ResourceInfoKind::kBaseAddress,
         "http://cdn.example/app/"},
        {"line end stays part of the address", "BASEURL=http://h/a/\r\n", ResourceInfoKind::kBaseAddress,
         "http://h/a/\r\n"},
        {"blank after the address stays", "BASEURL=http://h/ ", ResourceInfoKind::kBaseAddress, "http://h/ "},
        {"prefix alone is an empty address", "BASEURL=", ResourceInfoKind::kBaseAddress, ""},
        {"second prefix is part of the address", "BASEURL=BASEURL=x", ResourceInfoKind::kBaseAddress,
         "BASEURL=x"},
        {"embedded zero byte is kept", std::string("BASEURL=a\0b", 11), ResourceInfoKind::kBaseAddress,
         std::string("a\0b", 3)},
        {"lower-case prefix", "baseurl=http://h/", ResourceInfoKind::kMessage, "baseurl=http://h/"},
        {"mixed-case prefix", "BaseUrl=http://h/", ResourceInfoKind::kMessage, "BaseUrl=http://h/"},
        {"byte-order mark first", bom + "BASEURL=http://h/", ResourceInfoKind::kMessage,
         bom + "BASEURL=http://h/"},
        {"blank line first", "\r\nBASEURL=http://h/", ResourceInfoKind::kMessage, "\r\nBASEURL=http://h/"},
        {"leading blank", " BASEURL=http://h/", ResourceInfoKind::kMessage, " BASEURL=http://h/"},
        {"shorter than the prefix", "BASEURL", ResourceInfoKind::kMessage, "BASEURL"},
        {"one byte", "x", ResourceInfoKind::kMessage, "x"},
        {"Shift_JIS maintenance notice", "\x83\x81\x83\x93\x83\x65\x83\x69\x83\x93\x83\x58\x92\x86",
         ResourceInfoKind::kMessage, "\x83\x81\x83\x93\x83\x65\x83\x69\x83\x93\x83\x58\x92\x86"},
        {"empty body", "", ResourceInfoKind::kEmpty, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ResourceInfo info = ClassifyResourceInfo(c.text);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.value, c.value);
    }
}

TEST(ResourceInfo, UrlIsTheFixedPathOnTheServiceHost) {
    EXPECT_EQ(ResourceInfoUrl("kuvaro.q-orb.jp"), "http://kuvaro.q-orb.jp/1/resinfo-release1.txt");
    EXPECT_EQ(ResourceInfoUrl("127.0.0.1:47911"), "http://127.0.0.1:47911/1/resinfo-release1.txt");
    EXPECT_EQ(ResourceInfoUrl("https://kuvaro.example.jp"), "https://kuvaro.example.jp/1/resinfo-release1.txt");
}

// How a launcher reads a server message: Shift_JIS as published, unless the
// bytes are UTF-8 with something beyond ASCII in them.
TEST(ResourceInfo, MessageEncodingByTheBytes) {
    const struct {
        const char* name;
        std::string bytes;
        // Kept apart from the encoding because the two can differ: pure ASCII is valid UTF-8 and
        // is still read as Shift_JIS.
        bool validUtf8;
        MessageEncoding encoding;
    } cases[] = {
        {"empty", "", true, MessageEncoding::kShiftJis},
        {"ASCII reads alike in both", "Maintenance until 18:00", true, MessageEncoding::kShiftJis},
        // "メンテナンス中です" as an editor that speaks UTF-8 writes it.
        {"Japanese in UTF-8", "\xE3\x83\xA1\xE3\x83\xB3\xE3\x83\x86\xE4\xB8\xAD", true, MessageEncoding::kUtf8},
        // The same start in Shift_JIS: 0x83 cannot lead a UTF-8 sequence.
        {"Japanese in Shift_JIS", "\x83\x81\x83\x93\x83\x65\x92\x86", false, MessageEncoding::kShiftJis},
        // Half-width katakana: single Shift_JIS bytes that are stray
        // continuation bytes in UTF-8.
        {"half-width katakana", "\xB6\xB3\xDE\xA7\xDB", false, MessageEncoding::kShiftJis},
        {"U+10FFFF is the last", "\xF4\x8F\xBF\xBF", true, MessageEncoding::kUtf8},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, MessageEncoding::kShiftJis},
        {"overlong slash", "\xC0\xAF", false, MessageEncoding::kShiftJis},
        {"overlong three bytes", "\xE0\x80\xAF", false, MessageEncoding::kShiftJis},
        {"surrogate", "\xED\xA0\x80", false, MessageEncoding::kShiftJis},
        {"cut at the end", "ok \xE3\x83", false, MessageEncoding::kShiftJis},
        {"e acute in UTF-8", "Ren\xC3\xA9", true, MessageEncoding::kUtf8},
        {"byte-order mark and text", "\xEF\xBB\xBFhello", true, MessageEncoding::kUtf8},
    };
    // Both functions see the same bytes, so a wrong encoding can be traced to the validity check
    // or to the choice made after it. For example, F4 90 80 80 would decode to U+110000, is
    // refused as UTF-8 and falls back to Shift_JIS.
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidUtf8(c.bytes), c.validUtf8) << c.name;
        EXPECT_EQ(MessageEncodingOf(c.bytes), c.encoding) << c.name;
    }
}

}  // namespace
}  // namespace kuvaro
