// What is known of one file's content: its length and its digests, all
// taken from the same bytes in one pass. Who makes one fills what its reader
// compares: the launcher's signed update the MD5 and SHA-256 as it unpacks,
// the publishing tool the MD5 and the gzip trailer's CRC-32 as it
// compresses, and the MD5 and SHA-256 as it reads a published archive back
// for its statement.
#pragma once

#include <cstdint>
#include <string>

#include "integrity/statement.h"

namespace kuvaro {

struct ContentDigests {
    std::uint64_t size = 0;
    std::string md5Text;      // 32 lowercase hexadecimal digits, as the digest text holds it
    Sha256 sha256{};
    std::uint32_t crc32 = 0;  // as a gzip trailer holds it
};

}  // namespace kuvaro
