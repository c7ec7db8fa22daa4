#include "layout/message_text.h"

#include <string>

#include <gtest/gtest.h>

namespace kuvaro {
namespace {

// How a launcher reads a server message: Shift_JIS as published, unless the
// bytes are UTF-8 with something beyond ASCII in them.
TEST(MessageText, EncodingByTheBytes) {
    const struct {
        const char* name;
        std::string bytes;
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
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidUtf8(c.bytes), c.validUtf8) << c.name;
        EXPECT_EQ(MessageEncodingOf(c.bytes), c.encoding) << c.name;
    }
}

}  // namespace
}  // namespace kuvaro
