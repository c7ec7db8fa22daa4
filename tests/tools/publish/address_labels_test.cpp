// The address-aware step of patches (KVPATCH4): the fields the maker finds
// in a program are the ones the applier finds in the relabelled result, on
// the project's own builds; patches of that form round-trip and pay where
// code moved; and a transform block that breaks its rules, or a label
// table that is wrong, never yields a sound-looking result of the right
// bytes nor a read outside the old file.
#include "publish/address_labels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "applied_patch.h"
#include "integrity/binary_patch.h"
#include "publish/patch_maker.h"

namespace kuvaro::publish {
namespace {

using applied::Applied;
using applied::Apply;

// Overwrites `width` bytes in place, low byte first; the string must already reach past `at +
// width`. Unsigned values that have wrapped around go in as they are, which is how a negative
// displacement is stored.
void PutLe(std::string& bytes, std::size_t at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Code in the section starts at file offset 0x400 but address 0x1000, so the two never coincide
// and a mix-up of offset and address shows.
constexpr std::uint32_t kTextRva = 0x1000;
// Lies past any code made here: a function has at most 25 instructions of 7 bytes and a ret, 176
// bytes, so 600 of them take at most 105,600. Loads therefore point outside the code, at addresses
// that stay put when code moves.
constexpr std::uint32_t kDataRva = 0x200000;
constexpr std::size_t kHeaderBytes = 0x400;

// An x86-64 PE file of one executable section holding `code`.
std::string Pe(const std::string& code) {
    std::string file(kHeaderBytes, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    // The word at 0x3c leads a reader to the signature, so this position can change as long as
    // both agree. The headers built from it must still end before kHeaderBytes.
    const std::size_t pe = 0x80;
    PutLe(file, 0x3c, pe, 4);
    std::memcpy(&file[pe], "PE\0\0", 4);
    PutLe(file, pe + 4, 0x8664, 2);
    PutLe(file, pe + 6, 1, 2);
    const std::size_t optionalBytes = 240;
    PutLe(file, pe + 20, optionalBytes, 2);
    PutLe(file, pe + 24, 0x20b, 2);
    // The signature and file header take 24 bytes, so the section header lands at 0x80 + 24 + 240
    // = 0x188. The optional header's unset bytes stay zero, so its data directories are empty.
    const std::size_t section = pe + 24 + optionalBytes;
    std::memcpy(&file[section], ".text", 5);
    PutLe(file, section + 8, static_cast<std::uint32_t>(code.size()), 4);
    PutLe(file, section + 12, kTextRva, 4);
    // The size in the file is rounded up to 512 bytes while the size in memory stays exact: 1000
    // bytes of code give (1000 + 511) & ~511 = 1024. The resize below pads to the same figure, so
    // header and file length agree.
    PutLe(file, section + 16, static_cast<std::uint32_t>((code.size() + 0x1ff) & ~std::size_t{0x1ff}), 4);
    PutLe(file, section + 20, kHeaderBytes, 4);
    PutLe(file, section + 36, 0x60000020, 4);
    file += code;
    file.resize(kHeaderBytes + ((code.size() + 0x1ff) & ~std::size_t{0x1ff}), '\xcc');
    return file;
}

// Code as a compiler lays it out: functions of stack moves and arithmetic
// that call each other and load data RIP-relative, each ending in ret.
// `insertAt` puts one more function of `inserted` bytes before that one,
// which moves every function after it.
std::string Code(unsigned seed, std::size_t functions, std::size_t insertAt = SIZE_MAX, std::size_t inserted = 0) {
    // The same seed draws the same bodies, and `insertAt` takes nothing from the generator. Two
    // calls that differ only in the insertion thus give the same program with code moved, apart
    // from the displacements.
    std::mt19937 generator(seed);
    std::vector<std::vector<int>> bodies(functions);
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> calls(functions);  // (at, callee)
    std::vector<std::vector<std::pair<std::size_t, std::uint32_t>>> loads(functions);
    for (std::size_t f = 0; f < functions; ++f) {
        std::vector<int>& body = bodies[f];
        const std::size_t instructions = 6 + generator() % 20;
        for (std::size_t i = 0; i < instructions; ++i) {
            switch (generator() % 4) {
                case 0:
                    // The callee is kept by index, since no function has an address until the
                    // lengths of those before it are known. The displacement stays zero until the
                    // last pass.
                    calls[f].emplace_back(body.size(), generator() % functions);
                    body.insert(body.end(), {0xe8, 0, 0, 0, 0});
                    break;
                case 1:
                    loads[f].emplace_back(body.size(), kDataRva + 8 * (generator() % 512));
                    body.insert(body.end(), {0x48, 0x8b, 0x05, 0, 0, 0, 0});
                    break;
                case 2:
                    // The product can reach 504, and the later cast to char keeps its low byte: 40
                    // * 8 = 320 is stored as 0x40. The instruction is 4 bytes long either way.
                    body.insert(body.end(), {0x8b, 0x44, 0x24, static_cast<int>(generator() % 64) * 8});
                    break;
                default:
                    body.insert(body.end(), {0x48, 0x83, 0xc0, static_cast<int>(generator() & 0x7f)});
                    break;
            }
        }
        body.push_back(0xc3);
    }
    std::vector<std::size_t> starts(functions);
    std::size_t at = 0;
    for (std::size_t f = 0; f < functions; ++f) {
        // The gap comes before the start is noted, so this function moves too. With 40 and 37,
        // functions 0 to 39 stay and those from 40 on move by 37; the default SIZE_MAX matches
        // none.
        if (f == insertAt) at += inserted;
        starts[f] = at;
        at += bodies[f].size();
    }
    // The fill doubles as the inserted function: its bytes are never written over, and no call
    // leads to it.
    std::string code(at, '\x90');
    for (std::size_t f = 0; f < functions; ++f) {
        for (std::size_t i = 0; i < bodies[f].size(); ++i) code[starts[f] + i] = static_cast<char>(bodies[f][i]);
        for (const auto& call : calls[f]) {
            // A call counts from its own end, 5 bytes after its start. Both ends lie in one
            // section, so offsets suffice: a call at 10 to a function at 100 stores 100 - 15 = 85,
            // and one to 0 wraps to 0xfffffff1.
            const std::uint32_t end = static_cast<std::uint32_t>(starts[f] + call.first + 5);
            PutLe(code, starts[f] + call.first + 1, static_cast<std::uint32_t>(starts[call.second]) - end, 4);
        }
        for (const auto& load : loads[f]) {
            // The load's target is an address, not an offset in the code, so the section's address
            // has to be added here. As data stays put, each load after an insertion of 37 bytes
            // stores a displacement smaller by 37.
            const std::uint32_t end = kTextRva + static_cast<std::uint32_t>(starts[f] + load.first + 7);
            PutLe(code, starts[f] + load.first + 3, load.second - end, 4);
        }
    }
    return code;
}

// A failure to make the patch is recorded against the running test but does not stop it; the
// caller then goes on with whatever `patch` holds.
std::string Make(const std::string& old, const std::string& result, PatchForms forms = PatchForms::kSmaller) {
    std::string patch;
    EXPECT_EQ(MakeBinaryPatch(old, result, patch, forms), "");
    return patch;
}

TEST(AddressLabels, MovedCodeCostsLittleAndRoundTrips) {
    const std::string old = Pe(Code(3, 600));
    const std::string result = Pe(Code(3, 600, 40, 37));
    const std::string labelled = Make(old, result);
    const std::string unlabelled = Make(old, result, PatchForms::kNoAddressLabels);
    ASSERT_EQ(labelled.compare(0, kPatchMagicBytes, kPatchMagic4), 0);
    ASSERT_EQ(unlabelled.compare(0, kPatchMagicBytes, kPatchMagic3), 0);
    // The inserted function shifts displacements throughout the code, which is what the labels are
    // there to absorb. Were the step to stop working, the round trip below could still pass, so
    // the size is checked by itself.
    EXPECT_LT(labelled.size() * 4, unlabelled.size()) << labelled.size() << " against " << unlabelled.size();
    for (std::size_t piece : {std::size_t{1}, std::size_t{13}, std::size_t{4096}, labelled.size()}) {
        const Applied applied = Apply(old, labelled, piece);
        EXPECT_EQ(applied.result, kPatchOk) << piece;
        EXPECT_TRUE(applied.bytes == result) << piece;
        EXPECT_FALSE(applied.outOfBounds);
    }
    // Cut short: what was written is a prefix of the file, and no more.
    for (std::size_t cut : {labelled.size() / 2, labelled.size() - 1}) {
        // Bytes may be handed out before the damage is met, so the result code, not the presence
        // of output, tells whether the file is complete.
        const Applied applied = Apply(old, labelled.substr(0, cut), 61);
        EXPECT_EQ(applied.result, kPatchDamaged) << cut;
        EXPECT_EQ(result.compare(0, applied.bytes.size(), applied.bytes), 0) << cut;
    }
}

TEST(AddressLabels, WhereTheStepDoesNotPayOrTheFileIsNoProgramThePatchStaysAsItWas) {
    struct Case {
        const char* name;
        std::string old, result;
    };
    const std::string program = Pe(Code(5, 200));
    std::string oneByte = program;
    // Flips one bit well inside the code, leaving the headers intact, so the file still counts as
    // a program and the choice rests on cost alone.
    oneByte[kHeaderBytes + 100] ^= 0x01;
    std::string notPe = Code(5, 200);
    const Case cases[] = {
        {"one byte changed in a program", program, oneByte},
        {"code without a PE header", notPe, Code(5, 200, 10, 30)},
        {"a program and a file that is none", program, notPe},
    };
    for (const Case& c : cases) {
        const std::string patch = Make(c.old, c.result);
        EXPECT_NE(patch.compare(0, kPatchMagicBytes, kPatchMagic4), 0) << c.name;
        // Equality of the whole patch, not just of the magic, shows that a step tried and dropped
        // leaves nothing behind in the form chosen instead.
        EXPECT_EQ(patch, Make(c.old, c.result, PatchForms::kNoAddressLabels)) << c.name;
        const Applied applied = Apply(c.old, patch, 97);
        EXPECT_EQ(applied.result, kPatchOk) << c.name;
        EXPECT_TRUE(applied.bytes == c.result) << c.name;
    }
}

// A KVPATCH4 patch split at its transform block.
struct Split {
    // `block` is held inflated so that tests can edit its values; the other two are the patch's
    // bytes unchanged.
    std::string header, block, frames;
};

Split SplitPatch(const std::string& patch) {
    Split split;
    split.header = patch.substr(0, kPatchHeaderBytes);
    std::size_t at = kPatchHeaderBytes;
    std::uint64_t length = 0;
    // The block's packed length comes seven bits at a time, lowest first, with the top bit set on
    // each byte but the last: 0xAC 0x02 reads as 44 + (2 << 7) = 300.
    for (int shift = 0;; shift += 7) {
        const unsigned char byte = static_cast<unsigned char>(patch[at++]);
        length |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80)) break;
    }
    // Room for a block of 1 MiB. A larger one makes uncompress return an error, which the
    // expectation reports, instead of being cut short unnoticed.
    std::string inflated(1 << 20, '\0');
    uLongf size = static_cast<uLongf>(inflated.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(&inflated[0]), &size,
                         reinterpret_cast<const Bytef*>(patch.data() + at), static_cast<uLong>(length)),
              Z_OK);
    inflated.resize(size);
    split.block = inflated;
    split.frames = patch.substr(at + length);
    return split;
}

// The inverse of the reading loop in SplitPatch: 300 becomes 0xAC 0x02, and zero still takes one
// byte.
void PutVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// Packs the edited block afresh and writes its new length, so the compression layer is sound and
// the applier has to judge the values inside. Header and frames go back untouched.
std::string Join(const Split& split, const std::string& block) {
    uLongf size = compressBound(static_cast<uLong>(block.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&packed[0]), &size, reinterpret_cast<const Bytef*>(block.data()),
              static_cast<uLong>(block.size()), Z_BEST_COMPRESSION);
    packed.resize(size);
    std::string patch = split.header;
    PutVarint(patch, packed.size());
    return patch + packed + split.frames;
}

std::string Varints(std::initializer_list<std::uint64_t> values) {
    std::string out;
    for (std::uint64_t v : values) PutVarint(out, v);
    return out;
}

TEST(AddressLabels, ADamagedOrWrongTransformBlockNeverYieldsTheFile) {
    const std::string old = Pe(Code(9, 300));
    const std::string result = Pe(Code(9, 300, 100, 21));
    const Split split = SplitPatch(Make(old, result));
    // The control for the cases below: an unedited block, taken apart and packed again, still
    // gives the file, so a later failure comes from the edit and not from the repacking.
    ASSERT_TRUE(Apply(old, Join(split, split.block), 64).bytes == result);  // the split itself is sound

    // A code range is written as file offset, length and address, here covering the file from the
    // end of its headers.
    const std::uint64_t text = kHeaderBytes, length = result.size() - kHeaderBytes;
    const std::string range = Varints({text, length, kTextRva});
    const std::string oldRange = Varints({text, old.size() - kHeaderBytes, kTextRva});
    const std::string version = Varints({kX86FieldsVersion});
    struct Case {
        const char* name;
        std::string block;
        bool damaged;  // else applied, but not to the new file
    };
    // The blocks are spelled out in order: version, old ranges, new ranges, address tables, then
    // labels with their shifts, each list led by its count. A case that breaks one list keeps
    // those before it valid, so that the intended check is reached. The first case swaps a single
    // byte for the version, which holds while the version is below 128. The old range starts at
    // 0x400 with the whole file's length, so it ends 0x400 past the file.
    const Case cases[] = {
        {"another decoder's version", Varints({kX86FieldsVersion + 1}) + split.block.substr(1), true},
        {"more ranges than a PE has sections", version + Varints({kMaxPatchCodeRanges + 1}), true},
        {"an old range past the old file", version + Varints({1, text, old.size(), kTextRva, 0, 0, 0}), true},
        {"a new range past the address space", version + Varints({0, 1, text, length, 0xfffffff0, 0, 0}), true},
        {"labels that do not rise", version + Varints({0, 1}) + range + Varints({0, 2, 0x1000, 0, 0, 0}), true},
        {"a shift beyond 32 bits", version + Varints({0, 1}) + range + Varints({0, 1, 0x1000, std::uint64_t{1} << 33}),
         true},
        {"more labels than an applier holds",
         version + Varints({0, 1}) + range + Varints({0, kMaxPatchAddressFields + 1}), true},
        {"more address tables than a PE has sections",
         version + Varints({0, 1}) + range + Varints({kMaxPatchCodeRanges + 1}), true},
        {"an address table over the code",
         version + Varints({0, 1}) + range + Varints({1, text + 16, 64, 0}), true},
        {"a value after the table", split.block + Varints({0}), true},
        {"a table cut short", split.block.substr(0, split.block.size() - 1), true},
        {"no table: labels read as addresses",
         version + Varints({1}) + oldRange + Varints({1}) + range + Varints({0, 0}), false},
        {"the table's last shift one off", [&] {
             // The top bit of the last byte is left alone, so the value still ends where it did
             // and the block keeps its form. The edit changes what the table says, not whether it
             // can be read.
             std::string b = split.block;
             b.back() = static_cast<char>(b.back() ^ 0x02);
             return b;
         }(), false},
        {"the new file's fields left as the labels", version + Varints({1}) + oldRange + Varints({0, 0, 0}), false},
    };
    for (const Case& c : cases) {
        const Applied applied = Apply(old, Join(split, c.block), 33);
        EXPECT_FALSE(applied.outOfBounds) << c.name;
        if (c.damaged) {
            EXPECT_EQ(applied.result, kPatchDamaged) << c.name;
        }
        // Cases not marked damaged may end in either result code. What is ruled out is success
        // together with the right bytes, which would mean the edited value had no effect.
        EXPECT_FALSE(applied.result == kPatchOk && applied.bytes == result) << c.name;
    }
    // A block's length that is none, or longer than the bytes after it.
    std::string empty = split.header;
    PutVarint(empty, 0);
    EXPECT_EQ(Apply(old, empty + split.frames, 64).result, kPatchDamaged);
    std::string longer = split.header;
    // One past the limit, with no bytes after it, so the applier has to refuse on the length alone
    // or on the missing data.
    PutVarint(longer, kMaxPatchTransformBytes + 1);
    EXPECT_EQ(Apply(old, longer, 64).result, kPatchDamaged);
}

#if defined(KUVARO_WINDOWS_PROGRAMS)
// A file that cannot be opened gives an empty string, which the test turns into a message about
// the build.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `end` is the address just after the instruction, from which its displacement counts; with the
// offset it pins down a field on both sides.
struct Found {
    std::uint64_t offset;
    std::uint32_t end;
};

// Notes where the stream reports fields, leaving the field's bytes as they are and dropping the
// output, so the labels are never turned back into addresses here.
class Recorder final : public X86FieldStream::Handler {
public:
    void Field(std::uint64_t offset, std::uint32_t end, unsigned char*) override { found.push_back({offset, end}); }
    bool Out(const unsigned char*, std::size_t) override { return true; }
    std::vector<Found> found;
};

// The program with code moved as a linker moves it: bytes put in at an
// instruction's end halfway through its first code range, and every
// address field rewritten for the code after them.
std::string Moved(const std::string& program, const CodeRange& range) {
    constexpr std::uint32_t kMoved = 48;
    // The range must hold at least one field, since the middle one is taken without a check.
    const std::vector<AddressField> fields = FindAddressFields(program, {range});
    const AddressField& middle = fields[fields.size() / 2];
    const std::uint32_t cutRva = middle.end;
    // Turns the address into a file offset: with a range at offset 0x400 and address 0x1000, a cut
    // at 0x1500 falls at 0x400 + 0x500 = 0x900. Cutting at an instruction's end keeps the inserted
    // bytes from splitting one.
    const std::uint64_t cut = range.offset + (cutRva - range.rva);
    std::string moved = program;
    moved.insert(static_cast<std::size_t>(cut), kMoved, '\x90');
    // Targets outside this range, such as data, keep their addresses; those in it from the cut
    // onward move with the code.
    const auto after = [&](std::uint32_t rva) { return rva >= cutRva && rva < range.rva + range.length; };
    for (const AddressField& f : fields) {
        const bool shifted = f.offset >= cut;
        const std::uint32_t end = f.end + (shifted ? kMoved : 0);
        const std::uint32_t target = f.target + (after(f.target) ? kMoved : 0);
        // The displacement changes only if the cut lies between field and target: it grows by 48
        // when just the target moved, shrinks by 48 when just the field did, and is unchanged when
        // both or neither did.
        PutLe(moved, static_cast<std::size_t>(f.offset + (shifted ? kMoved : 0)), target - end, 4);
    }
    return moved;
}

// The project's own Windows programs, as the build makes them: the fields
// the maker finds in each are those the applier's stream finds in it
// relabelled, fed in uneven pieces; and a patch from it to itself with code
// moved (bytes put into the middle of its code) round-trips.
TEST(AddressLabels, BothSidesFindTheSameFieldsInTheProjectsOwnPrograms) {
    const std::string directory = KUVARO_WINDOWS_PROGRAMS;
    for (const char* name : {"/kuvaro-launcher.exe", "/tools/publish/kuvaro-publish.exe"}) {
        const std::string old = ReadFile(directory + name);
        ASSERT_FALSE(old.empty()) << "the Windows build comes first (scripts/build): " << directory + name;
        std::vector<CodeRange> ranges;
        ASSERT_TRUE(PeCodeRanges(old, ranges)) << name;
        const std::string result = Moved(old, ranges[0]);
        // Its code and its function table, as the applier gets them.
        std::vector<CodeRange> tables;
        ASSERT_TRUE(PeCodeRanges(result, ranges));
        ASSERT_TRUE(PeAddressTables(result, tables));
        ASSERT_EQ(tables.size(), 1u) << name;
        ranges.insert(ranges.end(), tables.begin(), tables.end());
        // Code ranges and tables were gathered separately, so they are put in file order before
        // the check and before the stream, which meets the bytes front to back.
        std::sort(ranges.begin(), ranges.end(), [](const CodeRange& a, const CodeRange& b) { return a.offset < b.offset; });
        ASSERT_TRUE(CheckCodeRanges(ranges.data(), ranges.size(), result.size()));
        const std::vector<AddressField> fields = FindAddressFields(result, ranges);
        // A floor of one field per hundred bytes, so that the comparison below cannot pass because
        // both sides found next to nothing.
        EXPECT_GT(fields.size(), result.size() / 100) << name;
        std::vector<LabelledPair> pairs;
        ASSERT_TRUE(LabelAddresses(old, result, AlignFiles, pairs));
        ASSERT_EQ(pairs.size(), 2u) << name;  // without the function table, and with it
        // The last pair is the one made with the function table, matching the ranges gathered
        // above.
        const LabelledPair& labelled = pairs.back();
        ASSERT_EQ(labelled.result.size(), result.size());
        EXPECT_NE(labelled.result, result);
        Recorder applierSide;
        // The stream reads the relabelled bytes while `fields` came from the plain result. They
        // can agree only if finding a field never depends on the value stored in it.
        X86FieldStream stream(ranges.data(), ranges.size(), 0, applierSide);
        std::mt19937 generator(11);
        for (std::size_t at = 0; at < labelled.result.size();) {
            // Pieces of 1 to 3000 bytes from a fixed seed, so that cuts fall at varied places in
            // the instructions yet a failure repeats.
            const std::size_t piece = std::min<std::size_t>(1 + generator() % 3000, labelled.result.size() - at);
            ASSERT_TRUE(stream.Write(reinterpret_cast<const unsigned char*>(labelled.result.data()) + at, piece));
            at += piece;
        }
        // The counts have to match before the loop, which indexes both lists by the same number.
        ASSERT_EQ(applierSide.found.size(), fields.size()) << name;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            ASSERT_EQ(applierSide.found[i].offset, fields[i].offset) << name << " field " << i;
            ASSERT_EQ(applierSide.found[i].end, fields[i].end) << name << " field " << i;
        }
        const std::string patch = Make(old, result);
        EXPECT_EQ(patch.compare(0, kPatchMagicBytes, kPatchMagic4), 0) << name;
        const Applied applied = Apply(old, patch, 16 * 1024 + 3);
        EXPECT_EQ(applied.result, kPatchOk) << name;
        EXPECT_TRUE(applied.bytes == result) << name;
    }
}
#endif

}  // namespace
}  // namespace kuvaro::publish
