/*
 * Walks a text from the front one character sequence at a time and stops at the first that breaks
 * its encoding's framing. The offset returned is where that sequence starts, not the byte inside
 * it that was wrong. The choice of encoding rests on the UTF-8 walk alone; the Shift_JIS walk has
 * no say in it.
 */
#include "layout/message_text.h"

#include <cstddef>

namespace kuvaro {
namespace {

// The bytes a sequence led by `lead` takes in all, 0 for a byte that cannot
// lead one; and the range its second byte must fall in, which is where
// overlong forms, surrogates and values past U+10FFFF are ruled out.
struct Sequence {
    std::size_t length;
    unsigned char secondLow;
    unsigned char secondHigh;
};

Sequence SequenceOf(unsigned char lead) {
    if (lead < 0x80) return {1, 0, 0};
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    // ED has to be tested before the E1 to EF range that contains it, or surrogates such as ED A0
    // 80 would pass.
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

bool IsContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

bool InRange(unsigned char byte, unsigned char first, unsigned char last) { return byte >= first && byte <= last; }
bool IsShiftJisSingle(unsigned char byte) { return byte < 0x80 || InRange(byte, 0xA1, 0xDF); }
bool IsShiftJisLead(unsigned char byte) { return InRange(byte, 0x81, 0x9F) || InRange(byte, 0xE0, 0xFC); }
bool IsShiftJisTrail(unsigned char byte) { return InRange(byte, 0x40, 0x7E) || InRange(byte, 0x80, 0xFC); }

}  // namespace

std::size_t Utf8BreakOffset(const std::string& bytes) {
    const std::size_t size = bytes.size();
    for (std::size_t i = 0; i < size;) {
        const Sequence sequence = SequenceOf(static_cast<unsigned char>(bytes[i]));
        // Length 0 must leave here, since it would never advance the loop. Comparing with the
        // bytes left keeps the reads below inside the text: 41 E3 81, cut short in its second
        // character, gives 1.
        if (sequence.length == 0 || sequence.length > size - i) return i;
        if (sequence.length > 1) {
            const auto second = static_cast<unsigned char>(bytes[i + 1]);
            if (second < sequence.secondLow || second > sequence.secondHigh) return i;
            for (std::size_t k = 2; k < sequence.length; ++k)
                if (!IsContinuation(static_cast<unsigned char>(bytes[i + k]))) return i;
        }
        i += sequence.length;
    }
    return std::string::npos;
}

bool IsValidUtf8(const std::string& bytes) { return Utf8BreakOffset(bytes) == std::string::npos; }

std::size_t ShiftJisBreakOffset(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (IsShiftJisSingle(byte)) {
            ++at;
        } else if (IsShiftJisLead(byte) && at + 1 < bytes.size() &&
                   IsShiftJisTrail(static_cast<unsigned char>(bytes[at + 1]))) {
            // Both bytes are stepped over together because a trail may look like ASCII: in 83 5C
            // the 5C belongs to the pair and is no backslash.
            at += 2;
        } else {
            return at;
        }
    }
    return std::string::npos;
}

MessageEncoding MessageEncodingOf(const std::string& bytes) {
    bool nonAscii = false;
    for (char c : bytes) nonAscii = nonAscii || static_cast<unsigned char>(c) >= 0x80;
    // Bytes that are well-formed in both encodings, such as C3 A9, count as UTF-8. An empty text,
    // or one with a single broken UTF-8 sequence, falls to Shift_JIS.
    return nonAscii && IsValidUtf8(bytes) ? MessageEncoding::kUtf8 : MessageEncoding::kShiftJis;
}

}  // namespace kuvaro
