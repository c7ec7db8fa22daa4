/*
 * Pins how the bytes of an operator's message are recognised and brought into code page 932.
 * Utf8BreakOffset and ShiftJisBreakOffset say how far the bytes hold as either form, and
 * FormOfMessage names the form that results. ToPlayersCodePage then converts UTF-8, keeps
 * Shift_JIS as it is, and refuses bytes of neither form or a character the code page lacks. The
 * first test covers the framing, the second the outcome and what a refusal reports.
 */
#include "common/players_message.h"

#include <gtest/gtest.h>

#include "layout/message_text.h"

namespace kuvaro::tools {
namespace {

// As a break offset, npos means that the form holds to the end of the bytes.
constexpr std::size_t kWhole = std::string::npos;

// Where each form breaks decides what is converted, kept or refused, so
// the edges of both frames are pinned here.
TEST(MessageText, WhereEachFormBreaks) {
    // A break offset is where the failing character starts, not the byte that spoils it: in 82 A0
    // 82 7F the bad trail is at 3, but the answer is 2. The one-to-four-byte row reads as
    // Shift_JIS in steps 61, C3, A9, E3 81, 82 F0, 9F 98, and stops at the 80 at offset 9.
    const struct {
        const char* label;
        std::string bytes;
        std::size_t utf8Break;
        std::size_t shiftJisBreak;
        MessageForm form;
    } cases[] = {
        {"empty", "", kWhole, kWhole, MessageForm::kAscii},
        {"ASCII with line ends", "Back soon.\r\n", kWhole, kWhole, MessageForm::kAscii},
        {"UTF-8 of one to four bytes", "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80", kWhole, 9, MessageForm::kUtf8},
        {"UTF-8's last code point", "\xF4\x8F\xBF\xBF", kWhole, kWhole, MessageForm::kUtf8},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 2, MessageForm::kNeither},
        // Overlong forms are no UTF-8; these happen to be framed as Shift_JIS.
        {"overlong slash", "a\xC0\xAF", 1, kWhole, MessageForm::kShiftJis},
        {"overlong three-byte form", "\xE0\x80\xAF", 0, kWhole, MessageForm::kShiftJis},
        {"surrogate", "ok\xED\xA0\x80", 2, 4, MessageForm::kNeither},
        {"UTF-8 cut short", "\xE3\x81\x82\xE3\x81", 3, 4, MessageForm::kNeither},
        {"Shift_JIS pairs, edges of lead and trail", "\x81\x40\x9F\x7E\xE0\x80\xFC\xFC", 0, kWhole,
         MessageForm::kShiftJis},
        {"half-width katakana alone", "\xA1\xDF", 0, kWhole, MessageForm::kShiftJis},
        {"Shift_JIS trail 0x7F", "\x82\xA0\x82\x7F", 0, 2, MessageForm::kNeither},
        {"Shift_JIS lead at the end", "\x82\xA0\x82", 0, 2, MessageForm::kNeither},
        {"no Shift_JIS single 0x80, 0xA0, 0xFD", "a\xA0", 1, 1, MessageForm::kNeither},
        {"both forms at once: UTF-8 wins", "\xC2\xB1", kWhole, kWhole, MessageForm::kUtf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Utf8BreakOffset(c.bytes), c.utf8Break);
        EXPECT_EQ(ShiftJisBreakOffset(c.bytes), c.shiftJisBreak);
        EXPECT_EQ(FormOfMessage(c.bytes), c.form);
    }
    // These values lie just outside the ranges of lead bytes and half-width katakana, so they fail
    // at once, with no second byte needed to decide.
    for (const char* single : {"\x80", "\xA0", "\xFD", "\xFE", "\xFF"}) EXPECT_EQ(ShiftJisBreakOffset(single), 0u);
}

TEST(MessageText, ConvertedKeptAndRefused) {
    using Outcome = PlayersMessage::Outcome;
    // The code point and offset count only for kUnheld; the zeros in other rows are not compared.
    // Offsets are bytes of the given message: in the row with two missing characters, the first
    // kana takes bytes 0 to 2, so U+00E9 is reported at 3 and the euro sign after it is not. A
    // refusal returns no bytes, not even those of the kana already passed.
    const struct {
        const char* label;
        std::string message;
        Outcome outcome;
        std::string bytes;
        char32_t codePoint;
        std::size_t offset;
    } cases[] = {
        // "お知らせ": kana and a kanji.
        {"Japanese", "\xE3\x81\x8A\xE7\x9F\xA5\xE3\x82\x89\xE3\x81\x9B", Outcome::kConverted,
         "\x82\xA8\x92\x6D\x82\xE7\x82\xB9", 0, 0},
        // "①" (NEC row 13) and "髙" (IBM extension): code page 932's own additions.
        {"Windows additions", "\xE2\x91\xA0\xE9\xAB\x99", Outcome::kConverted, "\x87\x40\xFB\xFC", 0, 0},
        {"half-width katakana", "\xEF\xBD\xB1", Outcome::kConverted, "\xB1", 0, 0},
        {"byte-order mark dropped", "\xEF\xBB\xBFok", Outcome::kConverted, "ok", 0, 0},
        {"Shift_JIS kept", "\x82\xA8\x92\x6D", Outcome::kKept, "\x82\xA8\x92\x6D", 0, 0},
        {"Hangul", "ok \xED\x95\x9C", Outcome::kUnheld, "", 0xD55C, 3},
        {"the second of two missing", "\xE3\x81\x8A\xC3\xA9\xE2\x82\xAC", Outcome::kUnheld, "", 0xE9, 3},
        {"minus sign, not the full-width hyphen-minus", "\xE2\x88\x92", Outcome::kUnheld, "", 0x2212, 0},
        {"garbage", "\xFF", Outcome::kGarbled, "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const PlayersMessage players = ToPlayersCodePage(c.message);
        EXPECT_EQ(players.outcome, c.outcome);
        EXPECT_EQ(players.bytes, c.bytes);
        if (c.outcome == Outcome::kUnheld) {
            EXPECT_EQ(CodePointName(players.codePoint), CodePointName(c.codePoint));
            EXPECT_EQ(players.offset, c.offset);
            // The refused character comes back in the message's own bytes, so the Hangul row
            // expects ED 95 9C, the three bytes from offset 3.
            EXPECT_EQ(players.character, c.message.substr(c.offset, players.character.size()));
        }
    }
    // Names are padded to four hex digits, as A5 shows, and grow to five where the code point
    // needs them.
    EXPECT_EQ(CodePointName(0x20AC), "U+20AC");
    EXPECT_EQ(CodePointName(0xA5), "U+00A5");
    EXPECT_EQ(CodePointName(0x1F600), "U+1F600");
}

}  // namespace
}  // namespace kuvaro::tools
