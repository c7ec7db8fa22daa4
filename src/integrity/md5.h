// MD5 message digest (RFC 1321), written out here so that the launcher needs
// no crypto library. Pure code: no I/O, no allocation, builds everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kuvaro {

constexpr std::size_t kMd5BlockBytes = 64;
constexpr std::size_t kMd5DigestBytes = 16;
constexpr std::size_t kMd5HexDigits = 2 * kMd5DigestBytes;

// Running state of one digest, in the layout of RFC 1321.
struct Md5Context {
    std::uint32_t state[4];                  // chaining words A, B, C, D
    std::uint32_t count[2];                  // message bits so far, low word first
    unsigned char buffer[kMd5BlockBytes];    // bytes of the block not yet complete
};

void Md5Init(Md5Context& context);
// Takes in `length` more message bytes; whole blocks are compressed straight
// from `input`, only a trailing partial block is copied into the context.
void Md5Update(Md5Context& context, const unsigned char* input, std::size_t length);
// Pads, writes the 16-byte digest and then wipes the whole context.
void Md5Final(unsigned char digest[kMd5DigestBytes], Md5Context& context);
// One 64-byte block into the chaining words; `block` needs no alignment.
void Md5Transform(std::uint32_t state[4], const unsigned char block[kMd5BlockBytes]);

// The digest text: 32 lowercase hex digits, high nibble first, nothing else.
std::string Md5DigestToHex(const unsigned char digest[kMd5DigestBytes]);

// The digest text of a byte range; a convenience for tools and tests.
std::string Md5HexOf(const void* data, std::size_t length);

}  // namespace kuvaro
