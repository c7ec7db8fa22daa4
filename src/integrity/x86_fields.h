// The address fields of x86-64 code: the rel32 of a call, a jump or a
// conditional jump, and the 32-bit displacement of a RIP-relative operand.
// A rebuild that moves code changes these fields where little else changed,
// so the patch maker writes them as labels and the applier writes them back
// (integrity/binary_patch.h, the KVPATCH4 form). Both find the fields with
// this one decoder, the maker in the new file as it is, the applier in the
// same file with its fields holding labels: an instruction's length and the
// place of its field never depend on the field's bytes, so the two find the
// same fields. Pure byte handling, built for Windows and natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kuvaro {

// The decoder's version, written in every KVPATCH4 patch: a decoder that
// finds other fields than this one makes another version, which an applier
// of this one refuses (and its launcher takes the archive).
constexpr std::uint64_t kX86FieldsVersion = 1;
// The longest instruction x86-64 allows; the decoder reads no further.
constexpr std::size_t kX86MaxInstructionBytes = 15;
constexpr std::size_t kX86FieldBytes = 4;

struct X86Instruction {
    unsigned length;   // 1 to kX86MaxInstructionBytes
    unsigned fieldAt;  // where its address field starts; 0 for none
};

// The instruction at `code`, of which `available` (at least 1) bytes may
// be read. Every byte string decodes: bytes that are no instruction the
// decoder knows, or one that would run past `available`, are an
// instruction without a field of the bytes read to tell so. No byte is
// read beyond the instruction's length, nor any of its field.
X86Instruction DecodeX86(const unsigned char* code, std::size_t available);

// A stretch of a file that holds code: its offset in the file, its length,
// and the address (relative to the image's base) it is loaded at. Or, with
// `table`, a table of addresses (a program's function table, .pdata): each
// whole 4-byte word a field that holds its address itself, as if relative
// to 0.
struct CodeRange {
    std::uint64_t offset;
    std::uint64_t length;
    std::uint32_t rva;
    bool table = false;
};

// True when `ranges` are in the order of the file, apart, inside a file of
// `fileSize` bytes, and each within the 32-bit address space.
bool CheckCodeRanges(const CodeRange* ranges, std::size_t count, std::uint64_t fileSize);

// Finds the fields of a file's code ranges as the file's bytes stream past,
// decoding each range from its start, one instruction after the other (a
// table: one word after the other). It
// holds back at most one instruction's bytes (fewer than
// kX86MaxInstructionBytes), so that a field can be rewritten before the
// bytes go on.
class X86FieldStream {
public:
    class Handler {
    public:
        // A field: its bytes at `bytes` (which may be rewritten), at
        // `offset` in the file; the address it names is relative to `end`,
        // the address of the instruction's end.
        virtual void Field(std::uint64_t offset, std::uint32_t end, unsigned char* bytes) = 0;
        // The bytes that are done, in order. False stops the stream.
        virtual bool Out(const unsigned char* data, std::size_t length) = 0;

    protected:
        ~Handler() = default;
    };

    // `ranges` as CheckCodeRanges accepts them, outliving the stream; the
    // bytes written are the file's from `start` on.
    X86FieldStream(const CodeRange* ranges, std::size_t count, std::uint64_t start, Handler& handler);

    // False when the handler refused bytes. Every byte of a range is out
    // once the range's last byte has been written.
    bool Write(const unsigned char* data, std::size_t length);
    // False when the work buffer could not be had; Write fails then.
    bool ready() const { return work_ != nullptr; }

private:
    static constexpr std::size_t kWorkBytes = 16 * 1024;
    std::size_t Process(std::size_t have);

    const CodeRange* ranges_;
    std::size_t count_;
    std::size_t range_ = 0;
    std::uint64_t position_;  // the file offset of work_[0]
    Handler& handler_;
    std::unique_ptr<unsigned char[]> work_;
    std::size_t held_ = 0;
};

}  // namespace kuvaro
