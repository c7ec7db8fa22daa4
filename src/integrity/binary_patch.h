// Binary patches: the bytes of a new program file made from the installed
// one and a patch much smaller than the new file's archive. Pure byte
// handling, built for Windows and natively (sanitizers, fuzzing); the maker
// is the publishing tool's (tools/publish/patch_maker.h).
//
// A patch is a 24-byte header and then frames:
//   magic        8 bytes  "KVPATCH2", "KVPATCH3" or "KVPATCH4"
//   old size     8 bytes  little-endian, the length of the file it applies to
//   result size  8 bytes  little-endian, the length of the file it makes
// The records that make the result are kept in three zlib streams (RFC
// 1950), each compressed apart, since each holds bytes of its own kind:
//   control  per record: seek S, copy length C, extra length X, LEB128
//            varints, S zigzag-signed
//   extra    the X new bytes of each record, written as they are
//   diff     the C difference bytes of each record, added byte-wise
//            (mod 256) to the old file's
// A record moves p, the position in the old file, by S, writes
// old[p, p+C) + difference, then its extra bytes, and leaves p at p + C.
// The streams are cut into frames so that the applier holds a frame's
// controls and extra bytes, never a whole stream:
//   F            KVPATCH3 and 4: a LEB128 varint, the frame's form
//                (kPatchFramePlain, kPatchFrameZeroRuns or
//                kPatchFrameRunBytesApart)
//   Lc, Le, Ld   LEB128 varints, the bytes of each stream in this frame
//   Lc bytes of the control stream, Le of the extra stream, Ld of the diff
// In a frame of the zero-run form the diff stream's part holds the frame's
// difference bytes (all its records' together) as pairs: a varint Z, the
// number of zero bytes, then one byte that is not zero; the pair that
// reaches the frame's total of copy lengths ends with its zeros and has no
// byte, and nothing follows it. Zeros are almost every difference byte of
// a rebuilt program, and deflate spends a few bits on each 258 of them
// where a run length costs two or three bytes whatever its length.
// In a frame of the form with the run bytes apart the diff stream's part
// holds the varints Z alone, and the byte after each run is the next of
// those that follow the records' extra bytes in the extra stream's part
// (together at most kPatchFrameExtraBytes, every one of them taken): run
// lengths and changed bytes are of two kinds, and one Huffman code for
// both pays for telling them apart on every byte.
// Each stream's part in a frame ends on a zlib sync flush (the last frame's
// on the stream's end), so a frame inflates to whole records: at least one,
// at most kPatchFrameControlBytes of controls and kPatchFrameExtraBytes of
// extra bytes, and exactly the diff and extra bytes its records name. p
// starts at 0 and always stays within [0, old size]; C and X are not both
// 0; the records together write exactly the result size, and the frame
// that completes it is the last, with all three streams ended in it; a
// result of 0 bytes has no frames. Anything else is a damaged patch.
//
// KVPATCH4 is an x86-64 program's patch made with its address fields
// relabelled (integrity/x86_fields.h finds them). After the header:
//   T            a LEB128 varint, the bytes of the transform block (1 to
//                kMaxPatchTransformBytes), then those T bytes: one zlib
//                stream of varints: the decoder's version
//                (kX86FieldsVersion); the old file's code ranges (a count
//                up to kMaxPatchCodeRanges, then offset, length and address
//                of each, as CheckCodeRanges accepts them); the new file's
//                alike; the new file's address tables (a count up to
//                kMaxPatchCodeRanges, then offset and length of each:
//                together with its code ranges, apart and inside it); the
//                label table: a count up to
//                kMaxPatchAddressFields, then per entry its label less the
//                entry before's (the first's less 0; labels rise), then per
//                entry the zigzag of its shift less the entry before's
//                (the two columns apart, each alike within); a shift is a
//                signed 32-bit value, and holds for the entry's label and
//                every label above it up to the next entry's
// and then frames as in KVPATCH3. They apply to the old file as if each
// address field of its code ranges held the address it names (4 bytes,
// little-endian), and make the new file with each field holding a label
// (each word of an address table is a field, its address relative to 0):
// the applier writes a field back as the label's target (the label plus
// the shift in force, modulo 2^32; below the first entry, the label
// itself) less the address of the field's instruction's end, as the result
// streams past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kuvaro {

// The form without frame forms, which launchers before the zero-run form
// apply, and the form with them.
constexpr char kPatchMagic2[] = "KVPATCH2";
constexpr char kPatchMagic3[] = "KVPATCH3";
// The form with the address fields relabelled, which launchers before it
// refuse as damaged (and take the archive).
constexpr char kPatchMagic4[] = "KVPATCH4";
constexpr std::size_t kPatchMagicBytes = 8;
// A KVPATCH3 or 4 frame's form: its difference bytes as they are, coded as
// zero runs, or as zero runs whose bytes go after the extra bytes. Any
// other value is a damaged patch (so a launcher that predates the last one
// takes the archive).
constexpr std::uint64_t kPatchFramePlain = 0;
constexpr std::uint64_t kPatchFrameZeroRuns = 1;
constexpr std::uint64_t kPatchFrameRunBytesApart = 2;
constexpr std::size_t kPatchHeaderBytes = 24;
// What the applier holds of one frame: its records' controls and their
// extra bytes, with the run bytes in that form (the difference bytes pass
// through as they inflate).
constexpr std::size_t kPatchFrameControlBytes = 32 * 1024;
constexpr std::size_t kPatchFrameExtraBytes = 128 * 1024;
// What the applier holds for a KVPATCH4 patch, beyond the fixed memory:
// 16 bytes per address field of the old file's code (where it is, its
// label) and 8 per entry of the label table. Compiled x86-64 code has about
// 38,000 fields per MB (the launcher: 20,626 in 561 KB, 330 KB held;
// kuvaro-publish: 63,648 in 1.67 MB, 1 MB held), so some 0.6 MB per MB of
// code, and the table a few thousand entries. 1 Mi fields is some 27 MB of
// code and holds at most 24 MiB with a full table: a client's programs of
// more code get no such patch from the maker, and the applier refuses one.
constexpr std::size_t kMaxPatchAddressFields = std::size_t{1} << 20;
// A PE file has at most 96 sections.
constexpr std::size_t kMaxPatchCodeRanges = 96;
// Far above the compressed table of kMaxPatchAddressFields entries.
constexpr std::uint64_t kMaxPatchTransformBytes = std::uint64_t{16} << 20;
// Far above any program file, and low enough that no sum of positions and
// lengths below it can overflow 64 bits.
constexpr std::uint64_t kMaxPatchFileBytes = std::uint64_t{1} << 40;

// Why an application failed; kPatchOk is 0.
constexpr int kPatchOk = 0;
constexpr int kPatchDamaged = 1;    // the patch breaks its own rules (or is cut short, at Finish)
constexpr int kPatchWrongOld = 2;   // the patch is for an old file of another length
constexpr int kPatchReadFailed = 3; // the old file could not be read where the patch points
constexpr int kPatchWriteFailed = 4;// the sink refused bytes
constexpr int kPatchNoMemory = 5;   // zlib's state or the buffers could not be had

// The file a patch applies to, read by position.
class PatchOldFile {
public:
    // Reads exactly `length` bytes at `offset` into `into`; false if it
    // cannot. Never asked for a byte at or beyond size().
    virtual bool ReadAt(std::uint64_t offset, unsigned char* into, std::size_t length) = 0;
    virtual std::uint64_t size() const = 0;

protected:
    ~PatchOldFile() = default;
};

// Where the result goes, in order.
class PatchSink {
public:
    // False stops the application with kPatchWriteFailed.
    virtual bool Write(const unsigned char* data, std::size_t length) = 0;

protected:
    ~PatchSink() = default;
};

// Applies one patch as its bytes arrive. Memory stays a fixed few hundred
// KiB whatever the sizes (three zlib states, a frame's controls and extra
// bytes, a piece of the old file, a piece of expanded zero runs), and a
// KVPATCH4 patch adds its fields and labels (kMaxPatchAddressFields): the
// old file is read by position in pieces, the result written in pieces
// (held back by at most one instruction in code). Runs on the caller's
// thread; the old file and the sink must outlive it.
class PatchApplier {
public:
    PatchApplier(PatchOldFile& old, PatchSink& sink);
    ~PatchApplier();
    PatchApplier(const PatchApplier&) = delete;
    PatchApplier& operator=(const PatchApplier&) = delete;

    // Takes the next bytes of the patch. Returns kPatchOk or the first
    // failure, which every later call repeats.
    int Feed(const unsigned char* data, std::size_t length);
    // The patch has ended: kPatchOk only when it was whole and the sink has
    // taken exactly resultSize() bytes.
    int Finish();

    // The result size the header declares; 0 until the header has arrived.
    std::uint64_t resultSize() const;
    // Bytes handed to the sink so far; never more than resultSize().
    std::uint64_t written() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Reads a patch's header: false when it has not kPatchHeaderBytes bytes or
// no known magic, or declares a size over kMaxPatchFileBytes. `version` is
// 2, 3 or 4, after the magic.
bool ReadPatchHeader(const unsigned char* data, std::size_t length, std::uint64_t& oldSize,
                     std::uint64_t& resultSize, int& version);

}  // namespace kuvaro
