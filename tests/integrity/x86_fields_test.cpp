// The decoder that finds the address fields of x86-64 code, as the patch
// maker and the applier both use it: instruction lengths and field places
// of the encodings a compiler emits, the bounds of a window, and the one
// property the applier rests on (a field's bytes change nothing found).
#include "integrity/x86_fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace kuvaro {
namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values) bytes.push_back(static_cast<char>(v));
    return bytes;
}

X86Instruction Decode(const std::string& bytes, std::size_t available) {
    return DecodeX86(reinterpret_cast<const unsigned char*>(bytes.data()), available);
}

TEST(X86Fields, EncodingsDecodeToTheirLengthAndField) {
    struct Case {
        const char* name;
        std::string bytes;
        unsigned length, fieldAt;
    };
    const Case cases[] = {
        {"call rel32", Bytes({0xe8, 1, 2, 3, 4}), 5, 1},
        {"jmp rel32", Bytes({0xe9, 1, 2, 3, 4}), 5, 1},
        {"je rel32", Bytes({0x0f, 0x84, 1, 2, 3, 4}), 6, 2},
        {"jmp rel8: no field", Bytes({0xeb, 0x10}), 2, 0},
        {"jne rel8", Bytes({0x75, 0x10}), 2, 0},
        {"mov rax, [rip+d]", Bytes({0x48, 0x8b, 0x05, 1, 2, 3, 4}), 7, 3},
        {"lea rcx, [rip+d]", Bytes({0x48, 0x8d, 0x0d, 1, 2, 3, 4}), 7, 3},
        {"call [rip+d]", Bytes({0xff, 0x15, 1, 2, 3, 4}), 6, 2},
        {"mov dword [rip+d], imm32", Bytes({0xc7, 0x05, 1, 2, 3, 4, 9, 9, 9, 9}), 10, 2},
        {"mov word [rip+d], imm16", Bytes({0x66, 0xc7, 0x05, 1, 2, 3, 4, 9, 9}), 9, 3},
        {"cmp byte [rip+d], imm8", Bytes({0x80, 0x3d, 1, 2, 3, 4, 9}), 7, 2},
        {"test byte [rip+d], imm8", Bytes({0xf6, 0x05, 1, 2, 3, 4, 9}), 7, 2},
        {"not dword [rip+d]: no immediate", Bytes({0xf7, 0x15, 1, 2, 3, 4}), 6, 2},
        {"movss xmm0, [rip+d]", Bytes({0xf3, 0x0f, 0x10, 0x05, 1, 2, 3, 4}), 8, 4},
        {"pshufd xmm0, [rip+d], imm8", Bytes({0x66, 0x0f, 0x70, 0x05, 1, 2, 3, 4, 9}), 9, 4},
        {"vmovdqu xmm0, [rip+d] (VEX2)", Bytes({0xc5, 0xfa, 0x6f, 0x05, 1, 2, 3, 4}), 8, 4},
        {"vpalignr (VEX3, map 3)", Bytes({0xc4, 0xe3, 0x79, 0x0f, 0x05, 1, 2, 3, 4, 9}), 10, 5},
        {"vzeroupper", Bytes({0xc5, 0xf8, 0x77}), 3, 0},
        {"mov eax, [abs] through SIB: no field", Bytes({0x8b, 0x04, 0x25, 1, 2, 3, 4}), 7, 0},
        {"mov eax, [rsp+8]", Bytes({0x8b, 0x44, 0x24, 0x08}), 4, 0},
        {"mov eax, [rbp+d32]", Bytes({0x8b, 0x85, 1, 2, 3, 4}), 6, 0},
        {"movabs rax, imm64", Bytes({0x48, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8}), 10, 0},
        {"mov eax, imm32", Bytes({0xb8, 1, 2, 3, 4}), 5, 0},
        {"mov ax, imm16", Bytes({0x66, 0xb8, 1, 2}), 4, 0},
        {"REX.W wins over 0x66", Bytes({0x66, 0x48, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8}), 11, 0},
        {"a REX before a prefix counts for nothing", Bytes({0x48, 0x66, 0xb8, 1, 2}), 5, 0},
        {"mov al, [moffs64]", Bytes({0xa0, 1, 2, 3, 4, 5, 6, 7, 8}), 9, 0},
        {"nop dword [rax+rax+0]", Bytes({0x0f, 0x1f, 0x44, 0x00, 0x00}), 5, 0},
        {"enter", Bytes({0xc8, 1, 2, 3}), 4, 0},
        {"ret imm16", Bytes({0xc2, 1, 2}), 3, 0},
        {"int3", Bytes({0xcc}), 1, 0},
        {"push of a segment register: no instruction here", Bytes({0x06}), 1, 0},
        {"a VEX of an unknown map: the bytes read", Bytes({0xc4, 0xe7, 0x79, 0x0f, 0xc0}), 2, 0},
        {"fifteen prefixes and no opcode", std::string(15, '\x66'), 15, 0},
        {"an EVEX that would end past the window: the bytes read",
         Bytes({0x62, 0x5b, 0x0f, 0x83, 0x01, 0x92, 0x00, 0x83, 0x00, 0x7e}), 6, 0},
    };
    for (const Case& c : cases) {
        const X86Instruction got = Decode(c.bytes, c.bytes.size());
        EXPECT_EQ(got.length, c.length) << c.name;
        EXPECT_EQ(got.fieldAt, c.fieldAt) << c.name;
    }
}

TEST(X86Fields, AnInstructionPastTheWindowIsTheBytesReadWithoutAField) {
    const std::string call = Bytes({0xe8, 1, 2, 3, 4, 0x90});
    for (std::size_t available = 1; available < 5; ++available) {
        const X86Instruction got = Decode(call, available);
        EXPECT_EQ(got.length, 1u) << available;
        EXPECT_EQ(got.fieldAt, 0u) << available;
    }
    const std::string load = Bytes({0x48, 0x8b, 0x05, 1, 2, 3, 4});
    EXPECT_EQ(Decode(load, 6).length, 3u);  // REX, opcode, ModRM
    EXPECT_EQ(Decode(call, 5).length, 5u);
    EXPECT_EQ(Decode(call, call.size()).length, 5u);  // nothing past its own bytes is read
}

struct Found {
    std::uint64_t offset;
    std::uint32_t end;
    bool operator==(const Found& o) const { return offset == o.offset && end == o.end; }
};

// Records the fields and the bytes out; `overwrite` puts these bytes in
// each field, as the maker puts labels there.
class Recorder final : public X86FieldStream::Handler {
public:
    explicit Recorder(std::uint32_t seed = 0, bool overwrite = false) : generator_(seed), overwrite_(overwrite) {}
    void Field(std::uint64_t offset, std::uint32_t end, unsigned char* bytes) override {
        found.push_back({offset, end});
        if (overwrite_)
            for (std::size_t i = 0; i < kX86FieldBytes; ++i) bytes[i] = static_cast<unsigned char>(generator_());
    }
    bool Out(const unsigned char* data, std::size_t length) override {
        out.append(reinterpret_cast<const char*>(data), length);
        return true;
    }
    std::vector<Found> found;
    std::string out;

private:
    std::mt19937 generator_;
    bool overwrite_;
};

void Stream(const std::string& file, const std::vector<CodeRange>& ranges, std::size_t piece, Recorder& recorder) {
    X86FieldStream stream(ranges.data(), ranges.size(), 0, recorder);
    ASSERT_TRUE(stream.ready());
    for (std::size_t at = 0; at < file.size(); at += piece)
        ASSERT_TRUE(stream.Write(reinterpret_cast<const unsigned char*>(file.data()) + at,
                                 std::min(piece, file.size() - at)));
}

TEST(X86Fields, FieldsAreTheSameWhateverTheyHoldAndHoweverTheBytesArrive) {
    std::mt19937 generator(7);
    for (int round = 0; round < 40; ++round) {
        // Random bytes with many call, jump and RIP-relative openings.
        std::string file(20000 + generator() % 5000, '\0');
        for (char& c : file) {
            const unsigned pick = generator() % 8;
            c = static_cast<char>(pick == 0 ? 0xe8 : pick == 1 ? 0x0f : pick == 2 ? 0x05 : generator() & 0xff);
        }
        const std::vector<CodeRange> ranges = {{100, 7000, 0x1000}, {7100, 3, 0x3000}, {9000, file.size() - 9000, 0x4000}};
        ASSERT_TRUE(CheckCodeRanges(ranges.data(), ranges.size(), file.size()));
        Recorder whole(round, true);
        Stream(file, ranges, file.size(), whole);
        ASSERT_EQ(whole.out.size(), file.size());
        ASSERT_FALSE(whole.found.empty());
        // The relabelled file, fed as a download hands bytes on: the same
        // fields, and only their bytes differ.
        Recorder pieces;
        Stream(whole.out, ranges, 1 + generator() % 40, pieces);
        EXPECT_EQ(pieces.found, whole.found) << round;
        EXPECT_EQ(pieces.out, whole.out);
        std::string fieldsRestored = whole.out;
        for (const Found& f : whole.found) fieldsRestored.replace(f.offset, kX86FieldBytes, file, f.offset, kX86FieldBytes);
        EXPECT_EQ(fieldsRestored, file);
        for (const Found& f : whole.found) {
            const bool inside = std::any_of(ranges.begin(), ranges.end(), [&](const CodeRange& r) {
                return f.offset > r.offset && f.offset + kX86FieldBytes <= r.offset + r.length;
            });
            EXPECT_TRUE(inside) << f.offset;
        }
    }
}

TEST(X86Fields, CodeRangesMustBeInOrderApartAndInside) {
    struct Case {
        const char* name;
        std::vector<CodeRange> ranges;
        bool sound;
    };
    const Case cases[] = {
        {"none", {}, true},
        {"two in order", {{0, 10, 0x1000}, {10, 90, 0x2000}}, true},
        {"overlapping", {{0, 11, 0x1000}, {10, 90, 0x2000}}, false},
        {"out of order", {{50, 10, 0x1000}, {0, 10, 0x2000}}, false},
        {"past the file", {{90, 11, 0x1000}}, false},
        {"empty", {{10, 0, 0x1000}}, false},
        {"past the address space", {{0, 100, 0xffffffc0}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckCodeRanges(c.ranges.data(), c.ranges.size(), 100), c.sound) << c.name;
}

}  // namespace
}  // namespace kuvaro
