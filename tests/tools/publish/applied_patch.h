// A patch applied in memory as the launcher applies one: the old file read
// through the applier's bounds, the result collected, the patch fed in
// pieces of any size. Shared by the tests of the patch formats.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "integrity/binary_patch.h"

namespace kuvaro::publish::applied {

class MemoryOld : public PatchOldFile {
public:
    explicit MemoryOld(const std::string& bytes) : bytes_(bytes) {}
    bool ReadAt(std::uint64_t offset, unsigned char* into, std::size_t length) override {
        // A read past the end is the applier's fault: recorded, and refused.
        if (offset > bytes_.size() || length > bytes_.size() - offset) {
            outOfBounds = true;
            return false;
        }
        std::memcpy(into, bytes_.data() + offset, length);
        return true;
    }
    std::uint64_t size() const override { return bytes_.size(); }
    bool outOfBounds = false;

private:
    const std::string& bytes_;
};

class MemorySink : public PatchSink {
public:
    bool Write(const unsigned char* data, std::size_t length) override {
        bytes.append(reinterpret_cast<const char*>(data), length);
        return true;
    }
    std::string bytes;
};

struct Applied {
    int result = kPatchOk;
    std::string bytes;
    bool outOfBounds = false;
    std::uint64_t declared = 0;
};

// Fed in pieces of `piece` bytes, as a download hands them on.
inline Applied Apply(const std::string& old, const std::string& patch, std::size_t piece) {
    MemoryOld reader(old);
    MemorySink sink;
    PatchApplier applier(reader, sink);
    Applied applied;
    for (std::size_t at = 0; at < patch.size() && applied.result == kPatchOk; at += piece)
        applied.result = applier.Feed(reinterpret_cast<const unsigned char*>(patch.data()) + at,
                                      std::min(piece, patch.size() - at));
    if (applied.result == kPatchOk) applied.result = applier.Finish();
    applied.bytes = sink.bytes;
    applied.outOfBounds = reader.outOfBounds;
    applied.declared = applier.resultSize();
    // What the sink took, also where an instruction is still held back.
    EXPECT_EQ(applier.written(), sink.bytes.size());
    return applied;
}

}  // namespace kuvaro::publish::applied
