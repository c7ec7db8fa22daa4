/*
 * Builds log lines in memory and decides when a log is full. One write position moves through the
 * caller's buffer: each helper returns the place just past its output, and the distance covered is
 * the line's length. No helper checks for space, so the cut of the text is what keeps a line
 * within the buffer.
 */
#include "diag/log_line.h"

#include <cstring>

namespace kuvaro {
namespace {

// `value` in exactly `digits` decimal digits (its lowest ones), so that every
// stamp has the same length whatever the clock says.
char* PutDigits(char* out, unsigned value, int digits) {
    // Filled from the right: 7 in three digits gives 007.
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + digits;
}

char* PutStamp(char* out, const LogTime& time) {
    out = PutDigits(out, time.year, 4);
    *out++ = '-';
    out = PutDigits(out, time.month, 2);
    *out++ = '-';
    out = PutDigits(out, time.day, 2);
    *out++ = ' ';
    out = PutDigits(out, time.hour, 2);
    *out++ = ':';
    out = PutDigits(out, time.minute, 2);
    *out++ = ':';
    out = PutDigits(out, time.second, 2);
    *out++ = '.';
    out = PutDigits(out, time.millisecond, 3);
    *out++ = ' ';
    return out;
}

}  // namespace

std::size_t FormatLogLine(const LogTime& time, const char* text, std::size_t length, char* out) {
    // Cut before trimming, so a line end left last by the cut goes too.
    if (length > kLogTextMaxBytes) length = kLogTextMaxBytes;
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) --length;
    char* end = PutStamp(out, time);
    if (length > 0) std::memcpy(end, text, length);
    end += length;
    *end++ = '\r';
    *end++ = '\n';
    return static_cast<std::size_t>(end - out);
}

std::string RunHeaderText(const char* launcherVersion, unsigned windowsMajor, unsigned windowsMinor,
                          unsigned windowsBuild, unsigned codePage) {
    return std::string("Kuvaro Launcher ") + launcherVersion + ", Windows " + std::to_string(windowsMajor) + "." +
           std::to_string(windowsMinor) + "." + std::to_string(windowsBuild) + ", code page " +
           std::to_string(codePage);
}

bool LogNeedsRollOver(std::uint64_t logBytes, std::size_t lineBytes, std::uint64_t capBytes) {
    // Exactly reaching the cap still fits: with 262144, a log of 262100 takes 44 bytes more, but
    // not 45.
    return logBytes > 0 && logBytes + lineBytes > capBytes;
}

}  // namespace kuvaro
