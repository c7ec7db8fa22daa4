/*
 * Makes a scratch folder that lives as long as its object, moves whole files as raw bytes, and
 * builds byte strings with known content.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kuvaro::test {

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The clock reading separates test programs, and the atomic counter separates folders made
    // within one clock tick, also from several threads.
    path_ = std::filesystem::temp_directory_path() /
            ("kuvaro-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal, such as a file still open, from throwing out
    // of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const { return (path_ / name).string(); }

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PatternBytes(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    return bytes;
}

std::string AsProgram(std::string bytes) {
    constexpr std::size_t kPeOffsetField = 0x3C;
    constexpr std::size_t kPeAt = 0x40;
    // Both replace calls below need the string to reach offset 68; a longer input keeps its
    // length.
    if (bytes.size() < kPeAt + 4) bytes.resize(kPeAt + 4, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The explicit length 4 keeps the zero bytes, which a plain C string would end at.
    bytes.replace(kPeOffsetField, 4, std::string("\x40\0\0\0", 4));
    bytes.replace(kPeAt, 4, std::string("PE\0\0", 4));
    return bytes;
}

}  // namespace kuvaro::test
