// Code as any byte string: the decoder never reads outside it, and finds
// the same fields whatever they hold and however the bytes arrive, as the
// patch maker (the file as it is) and the applier (the file with labels in
// its fields, in pieces) must.
//   input: 1 byte piece size, 1 byte where a second code range starts, code
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "integrity/x86_fields.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

struct FoundField {
    std::uint64_t offset;
    std::uint32_t end;
};

struct Recorder final : kuvaro::X86FieldStream::Handler {
    explicit Recorder(bool overwrite) : overwrite(overwrite) {}
    void Field(std::uint64_t offset, std::uint32_t end, unsigned char* bytes) override {
        found.push_back({offset, end});
        if (overwrite)
            for (std::size_t i = 0; i < kuvaro::kX86FieldBytes; ++i) bytes[i] = static_cast<unsigned char>(~bytes[i] + i);
    }
    bool Out(const unsigned char* data, std::size_t length) override {
        out.append(reinterpret_cast<const char*>(data), length);
        return true;
    }
    bool overwrite;
    std::vector<FoundField> found;
    std::string out;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t piece = 1 + data[0] % 31;
    const std::string file(reinterpret_cast<const char*>(data) + 2, size - 2);
    // Two ranges with a gap between them where the input allows it.
    const std::uint64_t split = std::min<std::size_t>(data[1], file.size());
    std::vector<kuvaro::CodeRange> ranges;
    if (split > 1) ranges.push_back({0, split - 1, 0x1000});
    if (file.size() > split) ranges.push_back({split, file.size() - split, 0x80000});
    Check(kuvaro::CheckCodeRanges(ranges.data(), ranges.size(), file.size()));

    Recorder whole(true);
    {
        kuvaro::X86FieldStream stream(ranges.data(), ranges.size(), 0, whole);
        Check(stream.Write(reinterpret_cast<const unsigned char*>(file.data()), file.size()));
    }
    Check(whole.out.size() == file.size());
    Recorder pieces(false);
    {
        kuvaro::X86FieldStream stream(ranges.data(), ranges.size(), 0, pieces);
        for (std::size_t at = 0; at < whole.out.size(); at += piece)
            Check(stream.Write(reinterpret_cast<const unsigned char*>(whole.out.data()) + at,
                               std::min(piece, whole.out.size() - at)));
    }
    Check(pieces.out == whole.out);
    Check(pieces.found.size() == whole.found.size());
    for (std::size_t i = 0; i < whole.found.size(); ++i) {
        Check(pieces.found[i].offset == whole.found[i].offset && pieces.found[i].end == whole.found[i].end);
        // Only the fields' bytes were changed.
        if (i > 0) Check(whole.found[i].offset >= whole.found[i - 1].offset + kuvaro::kX86FieldBytes);
    }
    std::string restored = whole.out;
    for (const FoundField& f : whole.found) restored.replace(f.offset, kuvaro::kX86FieldBytes, file, f.offset, kuvaro::kX86FieldBytes);
    Check(restored == file);
    return 0;
}
