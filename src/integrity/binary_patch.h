// Binary patches: the bytes of a new program file made from the installed
// one and a patch much smaller than the new file's archive. Pure byte
// handling, built for Windows and natively (sanitizers, fuzzing); the maker
// is the publishing tool's (tools/publish/patch_maker.h).
//
// A patch is a 24-byte header and one zlib stream (RFC 1950):
//   magic        8 bytes  "KVPATCH1"
//   old size     8 bytes  little-endian, the length of the file it applies to
//   result size  8 bytes  little-endian, the length of the file it makes
// The stream inflates to records, each
//   seek S, copy length C, extra length X   LEB128 varints, S zigzag-signed
//   C difference bytes                      added byte-wise (mod 256) to old
//   X extra bytes                           written as they are
// A record moves p, the position in the old file, by S, writes
// old[p, p+C) + difference, then the extra bytes, and leaves p at p + C.
// p starts at 0 and always stays within [0, old size]; C and X are not both
// 0; the records together write exactly the result size; nothing follows the
// zlib stream. Anything else is a damaged patch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kuvaro {

constexpr char kPatchMagic[] = "KVPATCH1";
constexpr std::size_t kPatchMagicBytes = 8;
constexpr std::size_t kPatchHeaderBytes = 24;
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
// KiB whatever the sizes: the old file is read by position in pieces, the
// result written in pieces. Runs on the caller's thread; the old file and the
// sink must outlive it.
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
// not the magic, or declares a size over kMaxPatchFileBytes.
bool ReadPatchHeader(const unsigned char* data, std::size_t length, std::uint64_t& oldSize,
                     std::uint64_t& resultSize);

}  // namespace kuvaro
