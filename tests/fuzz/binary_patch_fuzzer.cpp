// Patches as a server could send them: whatever the bytes, the applier
// never asks for a byte outside the old file, never writes more than the
// size the header declares, and calls a patch sound only when it wrote
// exactly that. A patch of either form is also tried under the other
// form's magic, so that every input reaches every form's reader. Inputs that
// split into an old and a new file also go through the maker, whose patch
// must yield the new file exactly.
//   input: 1 byte piece size, 2 bytes old length, old bytes, patch bytes
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "integrity/binary_patch.h"
#include "publish/patch_maker.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

struct Old : kuvaro::PatchOldFile {
    explicit Old(const std::string& b) : bytes(b) {}
    bool ReadAt(std::uint64_t offset, unsigned char* into, std::size_t length) override {
        Check(offset <= bytes.size() && length <= bytes.size() - offset);
        std::memcpy(into, bytes.data() + offset, length);
        return true;
    }
    std::uint64_t size() const override { return bytes.size(); }
    const std::string& bytes;
};

struct Sink : kuvaro::PatchSink {
    bool Write(const unsigned char* data, std::size_t length) override {
        bytes.append(reinterpret_cast<const char*>(data), length);
        return true;
    }
    std::string bytes;
};

int Apply(const std::string& old, const std::string& patch, std::size_t piece, std::string& result) {
    Old reader(old);
    Sink sink;
    kuvaro::PatchApplier applier(reader, sink);
    int code = kuvaro::kPatchOk;
    for (std::size_t at = 0; at < patch.size() && code == kuvaro::kPatchOk; at += piece) {
        code = applier.Feed(reinterpret_cast<const unsigned char*>(patch.data()) + at,
                            std::min(piece, patch.size() - at));
        Check(sink.bytes.size() <= applier.resultSize());
    }
    if (code == kuvaro::kPatchOk) code = applier.Finish();
    Check(sink.bytes.size() == applier.written());
    if (code == kuvaro::kPatchOk) Check(sink.bytes.size() == applier.resultSize());
    result = sink.bytes;
    return code;
}

void PutLe(std::string& bytes, std::size_t at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// An x86-64 PE file of one executable section holding `code`.
std::string Program(const std::string& code) {
    constexpr std::size_t kHeaderBytes = 0x200, kPe = 0x80, kOptionalBytes = 240;
    std::string file(kHeaderBytes, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    PutLe(file, 0x3c, kPe, 4);
    std::memcpy(&file[kPe], "PE\0\0", 4);
    PutLe(file, kPe + 4, 0x8664, 2);
    PutLe(file, kPe + 6, 1, 2);
    PutLe(file, kPe + 20, kOptionalBytes, 2);
    PutLe(file, kPe + 24, 0x20b, 2);
    const std::size_t section = kPe + 24 + kOptionalBytes;
    PutLe(file, section + 8, static_cast<std::uint32_t>(code.size()), 4);
    PutLe(file, section + 12, 0x1000, 4);
    PutLe(file, section + 16, static_cast<std::uint32_t>(code.size()), 4);
    PutLe(file, section + 20, kHeaderBytes, 4);
    PutLe(file, section + 36, 0x60000020, 4);
    return file + code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t piece = 1 + data[0] % 97;
    const std::size_t oldLength = std::min<std::size_t>(size - 3, (data[1] << 8) | data[2]);
    const std::string old(reinterpret_cast<const char*>(data) + 3, oldLength);
    const std::string rest(reinterpret_cast<const char*>(data) + 3 + oldLength, size - 3 - oldLength);

    // The rest as a patch, whole and in pieces: the same verdict and bytes.
    std::string whole, pieces;
    const int wholeCode = Apply(old, rest, rest.size() + 1, whole);
    const int piecesCode = Apply(old, rest, piece, pieces);
    Check(wholeCode == piecesCode);
    if (wholeCode == kuvaro::kPatchOk) Check(whole == pieces);
    if (rest.size() >= kuvaro::kPatchMagicBytes) {
        // Each form's reader takes the bytes under the next form's magic.
        std::string relabelled = rest;
        const char* next = kuvaro::kPatchMagic2;
        if (rest.compare(0, kuvaro::kPatchMagicBytes, kuvaro::kPatchMagic2) == 0) next = kuvaro::kPatchMagic3;
        if (rest.compare(0, kuvaro::kPatchMagicBytes, kuvaro::kPatchMagic3) == 0) next = kuvaro::kPatchMagic4;
        relabelled.replace(0, kuvaro::kPatchMagicBytes, next, kuvaro::kPatchMagicBytes);
        std::string other;
        Apply(old, relabelled, piece, other);
    }

    // The rest as a new file: the maker's patch yields it. With the top bit
    // of the first byte, both files are the code of x86-64 programs, which
    // the maker may patch with their address fields relabelled.
    const bool programs = (data[0] & 0x80) != 0;
    const std::string oldFile = programs ? Program(old) : old;
    const std::string newFile = programs ? Program(rest) : rest;
    std::string patch;
    Check(kuvaro::publish::MakeBinaryPatch(oldFile, newFile, patch).empty());
    std::string made;
    Check(Apply(oldFile, patch, piece, made) == kuvaro::kPatchOk);
    Check(made == newFile);
    return 0;
}
