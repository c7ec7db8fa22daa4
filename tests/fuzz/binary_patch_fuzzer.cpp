// Patches as a server could send them: whatever the bytes, the applier
// never asks for a byte outside the old file, never writes more than the
// size the header declares, and calls a patch sound only when it wrote
// exactly that. A patch of either form is also tried under the other
// form's magic, so that every input reaches both frame readers. Inputs that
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
        std::string relabelled = rest;
        const bool second = rest.compare(0, kuvaro::kPatchMagicBytes, kuvaro::kPatchMagic2) == 0;
        relabelled.replace(0, kuvaro::kPatchMagicBytes, second ? kuvaro::kPatchMagic3 : kuvaro::kPatchMagic2,
                           kuvaro::kPatchMagicBytes);
        std::string other;
        Apply(old, relabelled, piece, other);
    }

    // The rest as a new file: the maker's patch yields it.
    std::string patch;
    Check(kuvaro::publish::MakeBinaryPatch(old, rest, patch).empty());
    std::string made;
    Check(Apply(old, patch, piece, made) == kuvaro::kPatchOk);
    Check(made == rest);
    return 0;
}
