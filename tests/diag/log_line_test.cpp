// The player's log: its lines and when it rolls over.
#include "diag/log_line.h"

#include <gtest/gtest.h>

#include <string>

namespace kuvaro {
namespace {

constexpr LogTime kTime = {2026, 12, 16, 14, 3, 1, 123};

std::string Line(const std::string& text, const LogTime& time = kTime) {
    char out[kLogLineMaxBytes];
    const std::size_t length = FormatLogLine(time, text.data(), text.size(), out);
    EXPECT_LE(length, kLogLineMaxBytes);
    return std::string(out, length);
}

TEST(LogLine, BeginsWithTheLocalTimeInFixedWidths) {
    EXPECT_EQ(Line("connect error=10061\r\n"), "2026-12-16 14:03:01.123 connect error=10061\r\n");
    EXPECT_EQ(Line("x", {2027, 1, 2, 3, 4, 5, 6}), "2027-01-02 03:04:05.006 x\r\n");
    EXPECT_EQ(Line("x", {999, 9, 9, 0, 0, 0, 0}), "0999-09-09 00:00:00.000 x\r\n");
    EXPECT_EQ(Line("").size(), kLogStampBytes + 2);
}

TEST(LogLine, EndsWithOneCrLfWhateverTheTextEndsWith) {
    struct Case {
        const char* text;
        const char* body;
    };
    for (Case c : {Case{"kuvaro.exe: bad signature", "kuvaro.exe: bad signature"},
                   Case{"content-encoding=br\r\n", "content-encoding=br"}, Case{"a\n", "a"}, Case{"a\r", "a"},
                   Case{"a\n\r\n\r\n", "a"}, Case{"\r\n", ""}})
        EXPECT_EQ(Line(c.text), std::string("2026-12-16 14:03:01.123 ") + c.body + "\r\n") << c.text;
}

TEST(LogLine, KeepsTheTextsBytesAsTheyAre) {
    // Shift_JIS, an inner line end, a zero byte, a byte of every high value.
    std::string text = "\x83\x51\x81\x5b\x83\x80 one\r\ntwo";
    text += '\0';
    for (int b = 0x80; b <= 0xFF; ++b) text += static_cast<char>(b);
    EXPECT_EQ(Line(text), "2026-12-16 14:03:01.123 " + text + "\r\n");
}

TEST(LogLine, CutsATextAtTheLongestATraceMakes) {
    std::string text(kLogTextMaxBytes + 500, 'a');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    const std::string line = Line(text);
    EXPECT_EQ(line.size(), kLogLineMaxBytes);
    EXPECT_EQ(line, "2026-12-16 14:03:01.123 " + text.substr(0, kLogTextMaxBytes) + "\r\n");
    // Exactly the longest: nothing cut.
    EXPECT_EQ(Line(text.substr(0, kLogTextMaxBytes)), line);
}

TEST(RunHeader, NamesTheLauncherWindowsAndTheCodePage) {
    EXPECT_EQ(RunHeaderText("1.0", 6, 1, 7601, 932), "Kuvaro Launcher 1.0, Windows 6.1.7601, code page 932");
    EXPECT_EQ(RunHeaderText("2.10.3", 10, 0, 22631, 1252),
              "Kuvaro Launcher 2.10.3, Windows 10.0.22631, code page 1252");
}

TEST(LogRollOver, OnlyWhenTheLineWouldTakeTheLogPastTheCap) {
    EXPECT_EQ(kLogCapBytes, 256u * 1024u);
    EXPECT_FALSE(LogNeedsRollOver(0, 100));
    EXPECT_FALSE(LogNeedsRollOver(kLogCapBytes - 100, 100));
    EXPECT_TRUE(LogNeedsRollOver(kLogCapBytes - 100, 101));
    EXPECT_TRUE(LogNeedsRollOver(kLogCapBytes, 1));
    EXPECT_TRUE(LogNeedsRollOver(kLogCapBytes + 5000, 1));
    // An empty log takes any line: there is nothing to keep as the older one.
    EXPECT_FALSE(LogNeedsRollOver(0, kLogCapBytes + 1));
    EXPECT_FALSE(LogNeedsRollOver(10, 20, 30));
    EXPECT_TRUE(LogNeedsRollOver(10, 21, 30));
}

TEST(LogRollOver, KeepsTheCurrentLogWithinTheCapAndTheOlderOneFull) {
    // Lines of every length a trace gives, appended the way the log does.
    std::uint64_t current = 0;
    int rollOvers = 0;
    for (std::size_t i = 0; i < 5000; ++i) {
        const std::size_t line = kLogStampBytes + 2 + (i * 7919) % (kLogTextMaxBytes + 1);
        if (LogNeedsRollOver(current, line)) {
            // What becomes the older generation was as full as the next line allowed.
            EXPECT_GT(current + line, kLogCapBytes);
            current = 0;
            ++rollOvers;
        }
        current += line;
        ASSERT_LE(current, kLogCapBytes);
    }
    EXPECT_GT(rollOvers, 5);
}

}  // namespace
}  // namespace kuvaro
