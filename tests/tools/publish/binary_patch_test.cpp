// Patches made by the publishing tool and applied as the launcher applies
// them: the result, the bounds a damaged patch must keep, and the size on
// the kinds of change a rebuild makes.
#include "publish/patch_maker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "applied_patch.h"
#include "integrity/binary_patch.h"
#include "publish/suffix_sort.h"

namespace kuvaro::publish {
namespace {

using applied::Applied;
using applied::Apply;

std::string Random(std::size_t length, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xff);
    return bytes;
}

// Something like machine code: runs of instructions, many of them holding
// 32-bit addresses into the same program.
std::string Program(std::size_t functions, unsigned seed, std::uint32_t addressShift) {
    std::mt19937 generator(seed);
    std::string bytes;
    for (std::size_t f = 0; f < functions; ++f) {
        const std::size_t instructions = 8 + generator() % 40;
        for (std::size_t i = 0; i < instructions; ++i) {
            const unsigned kind = generator() % 4;
            bytes.push_back(static_cast<char>(0x40 + generator() % 16));
            if (kind == 0) {
                std::uint32_t address = 0x401000 + (generator() % 0x80000) + addressShift;
                for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((address >> (8 * b)) & 0xff));
            } else {
                bytes.push_back(static_cast<char>(generator() % 8));
            }
        }
    }
    return bytes;
}

void PutTestVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// `bytes` with one 32-bit word at a random place of every `stretch` bytes
// moved by the same small amount, as a rebuild moves an address in data.
std::string WordsChanged(const std::string& bytes, std::size_t stretch, unsigned seed) {
    constexpr std::size_t kWordBytes = 4;
    constexpr std::uint32_t kMove = 0x40;
    std::string changed = bytes;
    std::mt19937 generator(seed);
    for (std::size_t block = 0; block + stretch <= changed.size(); block += stretch) {
        const std::size_t at = block + generator() % (stretch - kWordBytes + 1);
        std::uint32_t word = 0;
        for (std::size_t b = 0; b < kWordBytes; ++b)
            word |= static_cast<std::uint32_t>(static_cast<unsigned char>(changed[at + b])) << (8 * b);
        word += kMove;
        for (std::size_t b = 0; b < kWordBytes; ++b) changed[at + b] = static_cast<char>((word >> (8 * b)) & 0xff);
    }
    return changed;
}

std::string Make(const std::string& old, const std::string& result) {
    std::string patch;
    EXPECT_EQ(MakeBinaryPatch(old, result, patch), "");
    return patch;
}

TEST(BinaryPatch, RoundTripsOnTheKindsOfChangeARebuildMakes) {
    const std::string base = Program(3000, 1, 0);
    // The same program rebuilt: a function added near the start moves all
    // code after it, and every address shifts by the same few bytes.
    const std::string rebuilt = Program(20, 9, 0) + Program(3000, 1, 0x40);
    std::string moved = base;
    std::rotate(moved.begin(), moved.begin() + moved.size() / 3, moved.end());
    const struct {
        const char* name;
        std::string old;
        std::string result;
    } cases[] = {
        {"identical", base, base},
        {"appended", base, base + Random(5000, 2)},
        {"code moved", base, moved},
        {"rebuilt with shifted addresses", base, rebuilt},
        {"completely different", Random(20000, 3), Random(30000, 4)},
        {"empty to something", "", Random(1000, 5)},
        {"something to empty", Random(1000, 6), ""},
        {"empty to empty", "", ""},
        {"one byte", "a", "b"},
        {"one byte to the same", "a", "a"},
        {"long runs", std::string(100000, 'x'), std::string(50000, 'x') + "y" + std::string(60000, 'x')},
        // More new bytes than a frame holds, between two matches: the
        // record that carries them goes on into the next frames.
        {"new bytes over several frames", base,
         base.substr(0, 70000) + Random(kPatchFrameExtraBytes * 2 + 5, 7) + base.substr(70000)},
        // Words changed far apart (the run bytes go apart), and so close
        // together that a frame's run bytes outgrow the room beside its
        // extra bytes.
        {"scattered changed words", base, WordsChanged(base, 4096, 8)},
        {"changed words close together", Random(kPatchFrameExtraBytes * 4, 9),
         WordsChanged(Random(kPatchFrameExtraBytes * 4, 9), 4, 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string patch = Make(c.old, c.result);
        for (std::size_t piece : {patch.size() + 1, std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            const Applied applied = Apply(c.old, patch, piece);
            EXPECT_EQ(applied.result, kPatchOk) << "pieces of " << piece;
            EXPECT_TRUE(applied.bytes == c.result) << "pieces of " << piece;
            EXPECT_FALSE(applied.outOfBounds);
        }
    }
}

TEST(BinaryPatch, CostsLittleWhereTheNewFileLargelyRepeatsTheOld) {
    const std::string base = Program(3000, 1, 0);
    const std::string rebuilt = Program(20, 9, 0) + Program(3000, 1, 0x40);
    std::string moved = base;
    std::rotate(moved.begin(), moved.begin() + moved.size() / 3, moved.end());
    // Shares of the new file's size a patch may take: zlib's own limit for
    // differences that are all zero is about 1/1000.
    const std::size_t onePercent = base.size() / 100;
    EXPECT_LT(Make(base, base).size(), onePercent);
    EXPECT_LT(Make(base, moved).size(), onePercent);
    EXPECT_LT(Make(base, base + Random(5000, 2)).size(), 5000u + onePercent);
    // Every address changed, yet the differences are one repeated value.
    EXPECT_LT(Make(base, rebuilt).size() * 10, rebuilt.size());
}

// Differences that are zeros but for a few bytes cost their run lengths,
// not a share of the file: deflate alone spends about 1/1000 of the copied
// bytes on zeros, which the zero-run form is there to avoid. Where the
// differences are dense, runs cost more than they save, and the frames keep
// the plain form the launchers before the zero-run form apply.
TEST(BinaryPatch, ZeroRunsTakeTheFloorOfMostlyEqualBytesAwayAndOnlyWhereTheyPay) {
    const std::string base = Program(40000, 51, 0);
    const std::string twoBytes = [&] {
        std::string changed = base;
        changed[100] = static_cast<char>(changed[100] ^ 1);
        changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 1);
        return changed;
    }();
    const std::size_t floorOfZeros = base.size() / 1000;
    for (const std::string* result : {&base, &twoBytes}) {
        const std::string patch = Make(base, *result);
        EXPECT_EQ(patch.substr(0, kPatchMagicBytes), kPatchMagic3);
        EXPECT_LT(patch.size() * 4, floorOfZeros) << patch.size() << " bytes for " << base.size();
        EXPECT_TRUE(Apply(base, patch, 4096).bytes == *result);
    }
    // Every difference byte random: no run pays, and the patch is the old
    // form, byte for byte what a launcher of that form applies.
    const std::string noise = Random(200000, 52);
    std::string flipped = noise;
    for (std::size_t i = 0; i < flipped.size(); i += 2) flipped[i] = static_cast<char>(flipped[i] + 1 + i % 7);
    EXPECT_EQ(Make(noise, flipped).substr(0, kPatchMagicBytes), kPatchMagic2);
}

// A rebuild that changed a few words here and there in data: its zero runs
// are long and their lengths nearly random, its changed bytes a few values,
// and the two cost less apart than in one Huffman code (here 674 bytes
// against 731 together). The maker keeps the smallest form of each frame.
TEST(BinaryPatch, ScatteredChangedWordsTakeTheirRunBytesApart) {
    const std::string base = Random(1 << 20, 61);
    const std::string changed = WordsChanged(base, 4096, 62);
    const std::string patch = Make(base, changed);
    EXPECT_EQ(patch.substr(0, kPatchMagicBytes), kPatchMagic3);
    ASSERT_GT(patch.size(), kPatchHeaderBytes);
    EXPECT_EQ(static_cast<unsigned char>(patch[kPatchHeaderBytes]), kPatchFrameRunBytesApart);
    const Applied applied = Apply(base, patch, 4096);
    EXPECT_EQ(applied.result, kPatchOk);
    EXPECT_TRUE(applied.bytes == changed);
}

TEST(BinaryPatch, ADamagedPatchIsAnErrorAndStaysInBounds) {
    const std::string old = Program(500, 11, 0);
    const std::string result = Program(10, 12, 0) + Program(500, 11, 0x20);
    const std::string patch = Make(old, result);
    ASSERT_EQ(Apply(old, patch, 64).result, kPatchOk);

    // Cut anywhere: refused at the end, never more than the declared size.
    for (std::size_t cut = 0; cut < patch.size(); cut += std::max<std::size_t>(1, patch.size() / 97)) {
        const Applied applied = Apply(old, patch.substr(0, cut), 13);
        EXPECT_NE(applied.result, kPatchOk) << "cut at " << cut;
        EXPECT_LE(applied.bytes.size(), result.size());
        EXPECT_FALSE(applied.outOfBounds);
    }
    // Every byte of the header and a spread of the stream flipped: either
    // an error or, where zlib cannot tell, at most the declared size.
    for (std::size_t at = 0; at < patch.size(); at += at < kPatchHeaderBytes ? 1 : 5) {
        std::string damaged = patch;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
        const Applied applied = Apply(old, damaged, 29);
        EXPECT_LE(applied.bytes.size(), applied.declared) << "flip at " << at;
        EXPECT_FALSE(applied.outOfBounds) << "flip at " << at;
        if (at >= kPatchHeaderBytes) {
            EXPECT_NE(applied.result, kPatchOk) << "flip at " << at;
        }
    }
    // Bytes after the stream, and a patch for a file of another length.
    EXPECT_EQ(Apply(old, patch + "x", 64).result, kPatchDamaged);
    EXPECT_EQ(Apply(old + "x", patch, 64).result, kPatchWrongOld);
}

// A frame's three parts before compression: controls, extra bytes,
// difference bytes; and its form, written only in a KVPATCH3 patch.
struct Frame {
    std::string controls, extras, diffs;
    std::uint64_t form = 0;
};

// Frames written by hand into a patch, each stream compressed apart and
// ended in the last frame, as the maker does.
std::string PatchOfFrames(std::uint64_t oldSize, std::uint64_t resultSize, const std::vector<Frame>& frames,
                          const char* magic = kPatchMagic2) {
    std::string patch(magic, kPatchMagicBytes);
    for (std::uint64_t v : {oldSize, resultSize})
        for (int i = 0; i < 8; ++i) patch.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    z_stream streams[3] = {};
    for (z_stream& z : streams) deflateInit(&z, 9);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        std::string packed[3];
        const std::string* parts[3] = {&frames[f].controls, &frames[f].extras, &frames[f].diffs};
        for (int k = 0; k < 3; ++k) {
            unsigned char out[4096];
            streams[k].next_in = reinterpret_cast<Bytef*>(const_cast<char*>(parts[k]->data()));
            streams[k].avail_in = static_cast<uInt>(parts[k]->size());
            streams[k].next_out = out;
            streams[k].avail_out = sizeof out;
            deflate(&streams[k], f + 1 == frames.size() ? Z_FINISH : Z_SYNC_FLUSH);
            packed[k].assign(reinterpret_cast<const char*>(out), sizeof out - streams[k].avail_out);
        }
        if (std::strcmp(magic, kPatchMagic3) == 0) PutTestVarint(patch, frames[f].form);
        for (const std::string& part : packed) PutTestVarint(patch, part.size());
        for (const std::string& part : packed) patch += part;
    }
    for (z_stream& z : streams) deflateEnd(&z);
    return patch;
}

// Frames written by hand, each breaking one rule; the header declares an
// old file of 10 bytes and a result of 8.
TEST(BinaryPatch, RefusesFramesThatReachOutsideEitherFileOrDisagree) {
    const std::string old = "0123456789";
    const std::string zeros(8, '\0');
    const struct {
        const char* name;
        std::vector<Frame> frames;  // controls: seek (zigzag), copy, extra
        int expected;
    } cases[] = {
        {"sound: copy 8 from 2", {{std::string("\x04\x08\x00", 3), "", zeros}}, kPatchOk},
        {"sound in two frames",
         {{std::string("\x04\x04\x00", 3), "", zeros.substr(4)}, {std::string("\x00\x04\x00", 3), "", zeros.substr(4)}},
         kPatchOk},
        {"seek before the start", {{std::string("\x01\x08\x00", 3), "", zeros}}, kPatchDamaged},
        {"seek past the end", {{std::string("\x18\x00\x08", 3), "abcdefgh", ""}}, kPatchDamaged},
        {"copy past the old end", {{std::string("\x08\x08\x00", 3), "", zeros}}, kPatchDamaged},
        {"more than the result", {{std::string("\x00\x00\x09", 3), "abcdefghi", ""}}, kPatchDamaged},
        {"an empty record", {{std::string("\x00\x00\x00\x00\x00\x08", 6), "abcdefgh", ""}}, kPatchDamaged},
        {"short of the result", {{std::string("\x00\x00\x07", 3), "abcdefg", ""}}, kPatchDamaged},
        {"a varint without end", {{std::string("\x80\x80\x80\x80\x80\x80\x80\x80\x01", 9), "", ""}}, kPatchDamaged},
        {"a record cut short", {{std::string("\x04\x08", 2), "", zeros}}, kPatchDamaged},
        {"more difference bytes than the records name", {{std::string("\x04\x08\x00", 3), "", zeros + "\x01"}},
         kPatchDamaged},
        {"fewer difference bytes", {{std::string("\x04\x08\x00", 3), "", zeros.substr(1)}}, kPatchDamaged},
        {"fewer extra bytes", {{std::string("\x00\x00\x08", 3), "abcdefg", ""}}, kPatchDamaged},
        {"more extra bytes", {{std::string("\x00\x00\x08", 3), "abcdefghi", ""}}, kPatchDamaged},
        {"a frame without records",
         {{"", "", ""}, {std::string("\x04\x08\x00", 3), "", zeros}}, kPatchDamaged},
        {"the result made, the streams not ended",
         {{std::string("\x04\x08\x00", 3), "", zeros}, {std::string("\x00\x00\x01", 3), "x", ""}}, kPatchDamaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string patch = PatchOfFrames(10, 8, c.frames);
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, patch.size()}) {
            const Applied applied = Apply(old, patch, piece);
            EXPECT_EQ(applied.result, c.expected) << "pieces of " << piece;
            EXPECT_LE(applied.bytes.size(), 8u);
            EXPECT_FALSE(applied.outOfBounds);
            if (c.expected == kPatchOk) {
                EXPECT_EQ(applied.bytes, "23456789");
            }
        }
    }
    // A frame's extra bytes beyond what the applier holds of one.
    const std::string many(kPatchFrameExtraBytes + 1, 'e');
    std::string controls("\x00\x00", 2);
    PutTestVarint(controls, many.size());
    const Applied applied = Apply(old, PatchOfFrames(10, many.size(), {{controls, many, ""}}), 4096);
    EXPECT_EQ(applied.result, kPatchDamaged);
    EXPECT_EQ(applied.bytes.size(), 0u);
}

// The zero-run form written by hand: the old file is "0123456789", the
// result 8 bytes; differences as (zeros, byte) pairs across the frame's
// records.
TEST(BinaryPatch, ZeroRunFramesApplyAndRefuseRunsThatDisagreeWithTheRecords) {
    const std::string old = "0123456789";
    const std::uint64_t runs = kPatchFrameZeroRuns;
    const std::string copy8From2("\x04\x08\x00", 3);
    // Two records of four, the second seeking back to the start.
    const std::string twoRecords("\x04\x04\x00\x0b\x04\x00", 6);
    const struct {
        const char* name;
        std::vector<Frame> frames;
        int expected;
        std::string result;
    } cases[] = {
        {"all zeros in one run", {{copy8From2, "", "\x08", runs}}, kPatchOk, "23456789"},
        {"a byte at the end, no run after it", {{copy8From2, "", std::string("\x07\x01", 2), runs}}, kPatchOk,
         "2345678:"},
        {"a byte at the start, then zeros", {{copy8From2, "", std::string("\x00\x01\x07", 3), runs}}, kPatchOk,
         "33456789"},
        {"bytes side by side", {{copy8From2, "", std::string("\x02\x01\x00\x01\x04", 5), runs}}, kPatchOk,
         "23566789"},
        {"a run across two records", {{twoRecords, "", std::string("\x05\x01\x02", 3), runs}}, kPatchOk,
         "23450223"},
        {"a frame of each form",
         {{std::string("\x04\x04\x00", 3), "", std::string("\x00\x00\x01\x00", 4), 0},
          {std::string("\x00\x04\x00", 3), "", "\x04", runs}},
         kPatchOk, "23556789"},
        {"only extra bytes, no difference bytes", {{std::string("\x00\x00\x08", 3), "abcdefgh", "", runs}}, kPatchOk,
         "abcdefgh"},
        {"a run longer than the copies", {{copy8From2, "", "\x09", runs}}, kPatchDamaged, ""},
        {"a run past the frame's copies, though not the result's",
         {{std::string("\x04\x04\x00", 3), "", "\x08", runs}, {std::string("\x00\x04\x00", 3), "", "", runs}},
         kPatchDamaged, ""},
        {"runs short of the copies", {{copy8From2, "", "\x07", runs}}, kPatchDamaged, ""},
        {"a run without its byte before the end", {{copy8From2, "", std::string("\x03\x00\x04", 3), runs}},
         kPatchDamaged, ""},
        {"a run, then nothing", {{copy8From2, "", std::string("\x03", 1), runs}}, kPatchDamaged, ""},
        {"bytes after the last run", {{copy8From2, "", std::string("\x08\x00", 2), runs}}, kPatchDamaged, ""},
        {"bytes after a last byte", {{copy8From2, "", std::string("\x07\x01\x00", 3), runs}}, kPatchDamaged, ""},
        {"a run's varint without end", {{copy8From2, "", "\x80\x80\x80\x80\x80\x80\x80\x80", runs}},
         kPatchDamaged, ""},
        {"difference bytes where the records copy nothing",
         {{std::string("\x00\x00\x08", 3), "abcdefgh", "\x01", runs}}, kPatchDamaged, ""},
        {"a form of no known value", {{copy8From2, "", "\x08", kPatchFrameRunBytesApart + 1}}, kPatchDamaged, ""},
        {"a form of every bit", {{copy8From2, "", "\x08", 0x7f}}, kPatchDamaged, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string patch = PatchOfFrames(10, 8, c.frames, kPatchMagic3);
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, patch.size()}) {
            const Applied applied = Apply(old, patch, piece);
            EXPECT_EQ(applied.result, c.expected) << "pieces of " << piece;
            EXPECT_LE(applied.bytes.size(), 8u);
            EXPECT_FALSE(applied.outOfBounds);
            if (c.expected == kPatchOk) {
                EXPECT_EQ(applied.bytes, c.result) << "pieces of " << piece;
            }
        }
    }
    // A KVPATCH2 patch has no form: the same bytes read as KVPATCH3 take its
    // first length for a form and fail, and the other way round.
    const std::vector<Frame> plain = {{copy8From2, "", std::string(8, '\0')}};
    EXPECT_EQ(Apply(old, PatchOfFrames(10, 8, plain), 3).result, kPatchOk);
    std::string relabelled = PatchOfFrames(10, 8, plain);
    relabelled.replace(0, kPatchMagicBytes, kPatchMagic3, kPatchMagicBytes);
    EXPECT_EQ(Apply(old, relabelled, 3).result, kPatchDamaged);
    relabelled = PatchOfFrames(10, 8, {{copy8From2, "", "\x08", runs}}, kPatchMagic3);
    relabelled.replace(0, kPatchMagicBytes, kPatchMagic2, kPatchMagicBytes);
    EXPECT_EQ(Apply(old, relabelled, 3).result, kPatchDamaged);
}

// The form with the run bytes apart, written by hand: the run lengths in
// the diff stream, the byte after each run after the records' extra bytes.
// The old file is "0123456789", the result 8 bytes.
TEST(BinaryPatch, RunBytesApartTakeTheirBytesAfterTheExtraBytesAndRefuseAnyOtherCount) {
    const std::string old = "0123456789";
    const std::uint64_t apart = kPatchFrameRunBytesApart;
    const std::string copy8From2("\x04\x08\x00", 3);
    // Copy 4 from 2 with 2 extra bytes, then copy 2 from where it left.
    const std::string copyExtraCopy("\x04\x04\x02\x00\x02\x00", 6);
    const struct {
        const char* name;
        std::vector<Frame> frames;
        int expected;
        std::string result;
    } cases[] = {
        {"all zeros, no run byte", {{copy8From2, "", "\x08", apart}}, kPatchOk, "23456789"},
        {"a byte at the end", {{copy8From2, "\x01", "\x07", apart}}, kPatchOk, "2345678:"},
        {"bytes side by side, then zeros",
         {{copy8From2, std::string("\x01\x02", 2), std::string("\x02\x00\x04", 3), apart}}, kPatchOk, "23576789"},
        {"run bytes after the records' extra bytes", {{copyExtraCopy, "xy\x01", "\x05", apart}}, kPatchOk,
         "2345xy68"},
        {"a frame of each form",
         {{std::string("\x04\x02\x00", 3), "", std::string("\x00\x01", 2), kPatchFramePlain},
          {std::string("\x00\x03\x00", 3), "", std::string("\x01\x01\x01", 3), kPatchFrameZeroRuns},
          {std::string("\x00\x03\x00", 3), "\x02", "\x01\x01", apart}},
         kPatchOk, "244667:9"},
        {"only extra bytes, no run bytes", {{std::string("\x00\x00\x08", 3), "abcdefgh", "", apart}}, kPatchOk,
         "abcdefgh"},
        {"a run byte missing", {{copy8From2, "\x01", std::string("\x02\x00\x04", 3), apart}}, kPatchDamaged, ""},
        {"a run byte too many", {{copy8From2, std::string("\x01\x01", 2), "\x07", apart}}, kPatchDamaged, ""},
        {"a run byte where all is zeros", {{copy8From2, "\x01", "\x08", apart}}, kPatchDamaged, ""},
        {"a run byte of 0", {{copy8From2, std::string("\x00", 1), "\x07", apart}}, kPatchDamaged, ""},
        {"run bytes where the records copy nothing", {{std::string("\x00\x00\x08", 3), "abcdefgh\x01", "", apart}},
         kPatchDamaged, ""},
        {"extra bytes short of the records', taken for run bytes",
         {{copyExtraCopy, "x\x01", "\x05", apart}}, kPatchDamaged, ""},
        {"the byte with its run in the diff stream", {{copy8From2, "", std::string("\x07\x01", 2), apart}},
         kPatchDamaged, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string patch = PatchOfFrames(10, 8, c.frames, kPatchMagic3);
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, patch.size()}) {
            const Applied applied = Apply(old, patch, piece);
            EXPECT_EQ(applied.result, c.expected) << "pieces of " << piece;
            EXPECT_LE(applied.bytes.size(), 8u);
            EXPECT_FALSE(applied.outOfBounds);
            if (c.expected == kPatchOk) {
                EXPECT_EQ(applied.bytes, c.result) << "pieces of " << piece;
            }
        }
    }
    // The run bytes share the room of the frame's extra bytes: one past it
    // is refused before anything is written.
    const std::string many(kPatchFrameExtraBytes, 'e');
    std::string controls(copy8From2.substr(0, 2));
    PutTestVarint(controls, many.size());
    for (const std::size_t runBytes : {std::size_t{0}, std::size_t{1}}) {
        const Applied applied =
            Apply(old, PatchOfFrames(10, 8 + many.size(), {{controls, many + std::string(runBytes, '\x01'),
                                                            runBytes ? "\x07" : "\x08", apart}},
                                     kPatchMagic3),
                  4096);
        EXPECT_EQ(applied.result, runBytes ? kPatchDamaged : kPatchOk) << runBytes << " run bytes";
        EXPECT_EQ(applied.bytes.size(), runBytes ? 0u : 8 + many.size()) << runBytes << " run bytes";
    }
}

// A run far longer than the pieces the applier holds, from a few bytes of
// patch: expanded piece by piece, exactly to the copies and no further.
TEST(BinaryPatch, ALongZeroRunExpandsWithinTheCopies) {
    const std::string old = Random(3 * 1024 * 1024 + 11, 41);
    std::string controls("\x00", 1);
    PutTestVarint(controls, old.size());
    controls.push_back('\0');
    std::string diffs;
    PutTestVarint(diffs, old.size() - 1);
    diffs.push_back('\x01');
    std::string expected = old;
    expected.back() = static_cast<char>(expected.back() + 1);
    const std::string patch = PatchOfFrames(old.size(), old.size(), {{controls, "", diffs, kPatchFrameZeroRuns}},
                                            kPatchMagic3);
    for (std::size_t piece : {std::size_t{1}, patch.size()}) {
        const Applied applied = Apply(old, patch, piece);
        EXPECT_EQ(applied.result, kPatchOk);
        EXPECT_TRUE(applied.bytes == expected);
        EXPECT_FALSE(applied.outOfBounds);
    }
    diffs.clear();
    PutTestVarint(diffs, old.size() + 1);
    const Applied tooLong = Apply(
        old, PatchOfFrames(old.size(), old.size(), {{controls, "", diffs, kPatchFrameZeroRuns}}, kPatchMagic3), 5);
    EXPECT_EQ(tooLong.result, kPatchDamaged);
    EXPECT_EQ(tooLong.bytes.size(), 0u);
}

// Large extra parts are cut into frames the applier can hold; a file that
// is all new bytes round-trips through many of them.
TEST(BinaryPatch, ManyFramesRoundTrip) {
    const std::string result = Random(kPatchFrameExtraBytes * 5 + 17, 31);
    const std::string old = Random(1000, 32);
    const std::string patch = Make(old, result);
    const Applied applied = Apply(old, patch, 65536);
    EXPECT_EQ(applied.result, kPatchOk);
    EXPECT_TRUE(applied.bytes == result);
}

TEST(SuffixSort, TheLibraryAndTheDoublingSortAgreeWithAPlainSort) {
    const std::string cases[] = {"", "a", "banana", std::string(300, 'a'), "abababababab\0ab" + std::string("ab"),
                                 Random(3000, 21), Program(100, 22, 0)};
    for (const std::string& text : cases) {
        std::vector<std::int32_t> expected(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) expected[i] = static_cast<std::int32_t>(i);
        std::sort(expected.begin(), expected.end(),
                  [&](std::int32_t a, std::int32_t b) { return text.compare(a, std::string::npos, text, b) < 0; });
        std::vector<std::int32_t> library, doubling;
        ASSERT_TRUE(SortSuffixes(text, library));
        ASSERT_TRUE(SortSuffixesByDoubling(text, doubling));
        EXPECT_EQ(library, expected) << text.size() << " bytes";
        EXPECT_EQ(doubling, expected) << text.size() << " bytes";
    }
}

}  // namespace
}  // namespace kuvaro::publish
