/*
 * Both checks test the length first, then assemble a little-endian word from the raw bytes and
 * judge it.
 */
#include "http/connection_settings.h"

#include <cstdint>

namespace kuvaro {
namespace {

// The flags' bits that name a way other than straight to the server.
constexpr std::uint32_t kFixedProxy = 0x2;
constexpr std::uint32_t kSetupScript = 0x4;
constexpr std::uint32_t kAutoDetect = 0x8;
constexpr std::size_t kFlagsOffset = 8;

// The caller must ensure `at + 4` bytes exist; nothing is checked here.
std::uint32_t LittleEndianWord(const std::string& bytes, std::size_t at) {
    // Without the unsigned char step, a byte from 0x80 up could sign-extend over the higher ones.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

}  // namespace

bool RecordNamesNoProxy(const std::string& record) {
    if (record.size() < kFlagsOffset + 4) return false;
    // The mask is 0xE: flags 0x1 give true, 0x9 leaves 0x8 and gives false.
    return (LittleEndianWord(record, kFlagsOffset) & (kFixedProxy | kSetupScript | kAutoDetect)) == 0;
}

bool ProxyEnableIsOff(const std::string& value) { return value.size() == 4 && LittleEndianWord(value, 0) == 0; }

}  // namespace kuvaro
