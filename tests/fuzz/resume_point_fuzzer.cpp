// Saved points as a damaged disk or another program could leave them. The
// form is canonical, so the property is exact: whatever the decoder takes
// is byte for byte what the encoder makes of the fields it read. The input
// is also tried with its own checksum appended, so that the fields behind
// the checksum are reached at all. Both kinds of point read the same input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "integrity/md5.h"
#include "update/resume_point.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckPoint(const std::string& bytes) {
    kuvaro::ResumePoint point;
    if (!kuvaro::DecodeResumePoint(bytes, point)) return;
    Check(kuvaro::EncodeResumePoint(point) == bytes);
    Check(!point.name.empty() && !point.validator.empty());
}

void CheckUnpackPoint(const std::string& bytes) {
    kuvaro::UnpackPoint point;
    if (!kuvaro::DecodeUnpackPoint(bytes, point)) return;
    Check(kuvaro::EncodeUnpackPoint(point) == bytes);
    Check(point.gzip.bits <= 7 && point.gzip.window.size() <= 32 * 1024 &&
          point.gzip.window.size() <= point.gzip.memberOut && point.gzip.memberOut <= point.gzip.unpacked);
}

void CheckBoth(const std::string& bytes) {
    CheckPoint(bytes);
    CheckUnpackPoint(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    CheckBoth(input);
    unsigned char digest[kuvaro::kMd5DigestBytes];
    kuvaro::Md5Context md5;
    kuvaro::Md5Init(md5);
    kuvaro::Md5Update(md5, data, size);
    kuvaro::Md5Final(digest, md5);
    CheckBoth(input + std::string(reinterpret_cast<const char*>(digest), sizeof digest));
    return 0;
}
