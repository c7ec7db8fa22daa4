#include "integrity/x86_fields.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kuvaro {
namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

// What follows an opcode: a ModRM byte (and what it brings), an immediate
// of a fixed size or of the operand size ("z": 2 bytes under the 0x66
// prefix, else 4), a rel32 that is an address field, or nothing the decoder
// knows in 64-bit code.
struct Operands {
    bool modrm = false;
    unsigned immediate = 0;
    bool immediateZ = false;
    bool rel32 = false;
    bool invalid = false;
};

Operands OneByte(unsigned op) {
    Operands o;
    if (op < 0x40) {
        const unsigned low = op & 7;
        // push/pop of segment registers and the BCD adjustments are gone in
        // 64-bit code (0x26, 0x2e, 0x36, 0x3e are prefixes, 0x0f escapes).
        if (low >= 6) o.invalid = true;
        else if (low <= 3) o.modrm = true;
        else if (low == 4) o.immediate = 1;
        else o.immediateZ = true;
        return o;
    }
    if (op < 0x60) return o;  // push/pop of registers (0x40-0x4f are REX, taken before)
    if (op >= 0x70 && op <= 0x7f) return o.immediate = 1, o;  // short conditional jumps
    if (op >= 0x84 && op <= 0x8f) return o.modrm = true, o;
    if (op >= 0x90 && op <= 0x9f) return o.invalid = op == 0x9a, o;
    if (op >= 0xb0 && op <= 0xb7) return o.immediate = 1, o;
    if (op >= 0xd8 && op <= 0xdf) return o.modrm = true, o;  // x87
    if (op >= 0xe0 && op <= 0xe7) return o.immediate = 1, o;  // loops, jrcxz, in/out imm8
    switch (op) {
        case 0x63: case 0xd0: case 0xd1: case 0xd2: case 0xd3: case 0xf6: case 0xf7: case 0xfe: case 0xff:
            o.modrm = true;
            break;
        case 0x68: case 0xa9:
            o.immediateZ = true;
            break;
        case 0x69: case 0x81: case 0xc7:
            o.modrm = true;
            o.immediateZ = true;
            break;
        case 0x6a: case 0xa8: case 0xcd: case 0xeb:
            o.immediate = 1;
            break;
        case 0x6b: case 0x80: case 0x83: case 0xc0: case 0xc1: case 0xc6:
            o.modrm = true;
            o.immediate = 1;
            break;
        case 0xc2: case 0xca:
            o.immediate = 2;
            break;
        case 0xc8:
            o.immediate = 3;
            break;
        case 0xe8: case 0xe9:
            o.rel32 = true;
            break;
        case 0x60: case 0x61: case 0x82: case 0xce: case 0xd4: case 0xd5: case 0xd6: case 0xea:
            o.invalid = true;
            break;
        default:  // the rest take no operand bytes (0xa0-0xa3 and 0xb8-0xbf are taken apart)
            break;
    }
    return o;
}

// The two-byte map (0x0f, then this byte).
Operands TwoByte(unsigned op) {
    Operands o;
    if (op >= 0x80 && op <= 0x8f) return o.rel32 = true, o;  // jcc rel32
    if (op >= 0xc8 && op <= 0xcf) return o;                   // bswap
    switch (op) {
        case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0b: case 0x0e:
        case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35: case 0x37:
        case 0x77: case 0xa0: case 0xa1: case 0xa2: case 0xa8: case 0xa9: case 0xaa:
            return o;
        case 0x04: case 0x0a: case 0x0c: case 0x36: case 0x39: case 0x3b: case 0x3c:
        case 0x3d: case 0x3e: case 0x3f: case 0xff:
            return o.invalid = true, o;
        case 0x0f:  // 3DNow!: ModRM, then the operation as an imm8
        case 0x70: case 0x71: case 0x72: case 0x73: case 0xa4: case 0xac: case 0xba:
        case 0xc2: case 0xc4: case 0xc5: case 0xc6:
            o.modrm = true;
            o.immediate = 1;
            return o;
        default:
            return o.modrm = true, o;
    }
}

// An opcode of a VEX or EVEX map: ModRM always (but vzeroupper), an imm8
// in map 3 and for the shifts, shuffles and compares of map 1.
Operands VexMap(unsigned map, unsigned op) {
    Operands o;
    if (map == 1 && op == 0x77) return o;
    o.modrm = true;
    if (map == 3) o.immediate = 1;
    if (map == 1 && ((op >= 0x70 && op <= 0x73) || op == 0xc2 || op == 0xc4 || op == 0xc5 || op == 0xc6))
        o.immediate = 1;
    return o;
}

bool IsLegacyPrefix(unsigned byte) {
    switch (byte) {
        case 0x26: case 0x2e: case 0x36: case 0x3e: case 0x64: case 0x65: case 0x66: case 0x67:
        case 0xf0: case 0xf2: case 0xf3:
            return true;
        default:
            return false;
    }
}

}  // namespace

X86Instruction DecodeX86(const unsigned char* code, std::size_t available) {
    // What the decoder cannot take is an instruction of the bytes it read
    // to tell so: were it shorter, a byte it read could be a later
    // instruction's field, and a label there could change the verdict.
    const auto none = [](std::size_t read) { return X86Instruction{static_cast<unsigned>(std::max<std::size_t>(read, 1)), 0}; };
    const std::size_t limit = std::min(available, kX86MaxInstructionBytes);
    std::size_t at = 0;
    bool operand16 = false, address32 = false, rexW = false;
    for (;; ++at) {
        if (at >= limit) return none(at);
        const unsigned byte = code[at];
        if (IsLegacyPrefix(byte)) {
            operand16 = operand16 || byte == 0x66;
            address32 = address32 || byte == 0x67;
            rexW = false;  // a REX prefix counts only just before the opcode
        } else if ((byte & 0xf0) == 0x40) {
            rexW = (byte & 0x08) != 0;
        } else {
            break;
        }
    }
    const unsigned op = code[at++];
    Operands o;
    if (op == 0x0f) {
        if (at >= limit) return none(at);
        const unsigned second = code[at++];
        if (second == 0x38 || second == 0x3a) {
            if (at >= limit) return none(at);
            ++at;
            o.modrm = true;
            o.immediate = second == 0x3a ? 1 : 0;
        } else {
            o = TwoByte(second);
        }
    } else if (op == 0xc4 || op == 0xc5 || op == 0x62) {
        // VEX of three bytes, of two, or EVEX of four: the map in the first
        // payload byte (two-byte VEX: always map 1), then the opcode.
        const std::size_t payload = op == 0xc5 ? 1 : (op == 0xc4 ? 2 : 3);
        if (at + payload >= limit) return none(at);
        unsigned map = 1;
        if (op == 0xc4) map = code[at] & 0x1f;
        if (op == 0x62) map = code[at] & 0x07;
        if (map == 0 || map > 3) {
            if (op != 0x62 || (map != 5 && map != 6)) return none(at + 1);
        }
        at += payload;
        o = VexMap(map, code[at++]);
    } else if (op >= 0xa0 && op <= 0xa3) {
        o.immediate = address32 ? 4 : 8;  // mov to or from an absolute address
    } else if (op >= 0xb8 && op <= 0xbf) {
        o.immediate = rexW ? 8 : (operand16 ? 2 : 4);
    } else {
        o = OneByte(op);
    }
    if (o.invalid) return none(at);
    unsigned fieldAt = 0;
    std::size_t length = at;
    if (o.rel32) {
        fieldAt = static_cast<unsigned>(at);
        length = at + kX86FieldBytes;
    } else if (o.modrm) {
        if (at >= limit) return none(at);
        const unsigned modrm = code[at++];
        const unsigned mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
        unsigned sib = 0;
        if (mod != 3 && rm == 4) {
            if (at >= limit) return none(at);
            sib = code[at++];
        }
        std::size_t displacement = 0;
        if (mod == 0 && rm == 5) {
            fieldAt = static_cast<unsigned>(at);  // RIP-relative
            displacement = kX86FieldBytes;
        } else if (mod == 0 && rm == 4 && (sib & 7) == 5) {
            displacement = 4;  // an absolute base, no address field
        } else if (mod == 1) {
            displacement = 1;
        } else if (mod == 2) {
            displacement = 4;
        }
        // test r/m, imm: the only forms of group 3 with an immediate.
        if ((op == 0xf6 || op == 0xf7) && reg < 2) {
            if (op == 0xf6) o.immediate = 1;
            else o.immediateZ = true;
        }
        length = at + displacement;
    }
    length += o.immediate + (o.immediateZ ? (operand16 && !rexW ? 2 : 4) : 0);
    if (length > limit) return none(at);
    return X86Instruction{static_cast<unsigned>(length), fieldAt};
}

bool CheckCodeRanges(const CodeRange* ranges, std::size_t count, std::uint64_t fileSize) {
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const CodeRange& r = ranges[i];
        if (r.offset < end || r.offset > fileSize || r.length > fileSize - r.offset) return false;
        if (r.length == 0 || r.length > kAddressSpace - r.rva) return false;
        end = r.offset + r.length;
    }
    return true;
}

X86FieldStream::X86FieldStream(const CodeRange* ranges, std::size_t count, std::uint64_t start, Handler& handler)
    : ranges_(ranges), count_(count), position_(start), handler_(handler),
      work_(new (std::nothrow) unsigned char[kWorkBytes]) {}

bool X86FieldStream::Write(const unsigned char* data, std::size_t length) {
    if (!work_) return false;
    while (length > 0) {
        const std::size_t take = std::min(length, kWorkBytes - held_);
        std::memcpy(work_.get() + held_, data, take);
        data += take;
        length -= take;
        const std::size_t have = held_ + take;
        const std::size_t done = Process(have);
        if (done > 0 && !handler_.Out(work_.get(), done)) return false;
        std::memmove(work_.get(), work_.get() + done, have - done);
        held_ = have - done;
        position_ += done;
    }
    return true;
}

// The bytes of work_ that are done: up to the first instruction not yet
// whole, its fields handed to the handler.
std::size_t X86FieldStream::Process(std::size_t have) {
    std::size_t at = 0;
    while (at < have) {
        const std::uint64_t here = position_ + at;
        while (range_ < count_ && ranges_[range_].offset + ranges_[range_].length <= here) ++range_;
        if (range_ == count_) return have;
        const CodeRange& r = ranges_[range_];
        if (here < r.offset) {
            at += static_cast<std::size_t>(std::min<std::uint64_t>(have - at, r.offset - here));
            continue;
        }
        const std::uint64_t left = r.offset + r.length - here;
        if (r.table) {
            // A word cut by the table's end is no field.
            const std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(kX86FieldBytes, left));
            if (have - at < window) return at;
            if (window == kX86FieldBytes) handler_.Field(here, 0, work_.get() + at);
            at += window;
            continue;
        }
        const std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(kX86MaxInstructionBytes, left));
        if (have - at < window) return at;
        const X86Instruction instruction = DecodeX86(work_.get() + at, window);
        if (instruction.fieldAt != 0) {
            const std::uint32_t end = static_cast<std::uint32_t>(r.rva + (here - r.offset) + instruction.length);
            handler_.Field(here + instruction.fieldAt, end, work_.get() + at + instruction.fieldAt);
        }
        at += instruction.length;
    }
    return at;
}

}  // namespace kuvaro
