/*
 * Tells whether a file has the outer marks of a Windows program and whether it contains the
 * launcher's window class. The answers are phrases to put after a file's name, or empty when
 * nothing is wrong. The path form of ProgramFileFault reads only the head and passes it on with
 * the full size. LauncherMarkFault streams the file through LauncherMarkScanner, whose tail
 * carries over from piece to piece, so the pieces must be fed in file order.
 */
#include "common/program_file.h"

#include <algorithm>
#include <fstream>
#include <string_view>
#include <system_error>

#include "common/pe_headers.h"

namespace kuvaro::tools {
namespace {

// The MZ header names where the PE header starts, as a 32-bit little-endian
// offset; the PE header opens with its signature.
constexpr std::size_t kPeOffsetField = pe::kSignatureOffsetAt;
constexpr std::size_t kPeOffsetBytes = 4;
constexpr const char* kPeSignature = pe::kSignature;
constexpr std::size_t kPeSignatureBytes = pe::kSignatureBytes;

// Starts at the highest byte: 80 00 00 00 gives 128. The caller makes sure that four bytes lie at
// `at`.
std::uint32_t LittleEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = kPeOffsetBytes; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace

std::string ProgramFileFault(const std::string& head, std::uint64_t size) {
    if (size == 0) return "is empty";
    if (head.size() < 2 || head[0] != 'M' || head[1] != 'Z') return "does not start with \"MZ\"";
    if (head.size() < kPeOffsetField + kPeOffsetBytes)
        return "is too short for the MZ header (" + std::to_string(size) + " bytes)";
    // Held in 64 bits, so adding the signature's length cannot wrap even for 0xFFFFFFFF.
    const std::uint64_t at = LittleEndian32(head, kPeOffsetField);
    // In a file of 1000 bytes, offset 996 is the last that fits.
    if (at + kPeSignatureBytes > size)
        return "has no PE header: its MZ header points to offset " + std::to_string(at) + ", past its end";
    // A signature beyond the head cannot be compared here, and the file passes.
    if (at + kPeSignatureBytes > head.size()) return {};
    // The length is given because the signature contains zero bytes, where a C string would end.
    if (head.compare(static_cast<std::size_t>(at), kPeSignatureBytes, kPeSignature, kPeSignatureBytes) != 0)
        return "has no PE signature at offset " + std::to_string(at) + ", where its MZ header points";
    return {};
}

std::string ProgramFileFault(const std::filesystem::path& file) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(file, ec);
    if (ec) return "cannot be read: " + ec.message();
    std::ifstream in(file, std::ios::binary);
    std::string head(kProgramHeadBytes, '\0');
    in.read(&head[0], static_cast<std::streamsize>(head.size()));
    // A file shorter than the head also sets the fail bit; it is a fault only if nothing came from
    // a file that has bytes.
    if (in.bad() || (!in && size > 0 && in.gcount() == 0)) return "cannot be read";
    head.resize(static_cast<std::size_t>(in.gcount()));
    return ProgramFileFault(head, size);
}

namespace {

// A zero after each byte is how UTF-16LE holds ASCII text: "AB" becomes 41 00 42 00.
std::string WideMark() {
    std::string wide;
    for (const char* c = kLauncherMark; *c; ++c) wide += std::string{*c, '\0'};
    return wide;
}

}  // namespace

void LauncherMarkScanner::Feed(const unsigned char* data, std::size_t length) {
    if (found_ || length == 0) return;
    static const std::string narrow = kLauncherMark;
    static const std::string wide = WideMark();
    // The most of a wide mark that can end a piece without being complete; it suffices for the
    // narrow one, which is half as long.
    const std::size_t keep = wide.size() - 1;
    const std::string_view piece(reinterpret_cast<const char*>(data), length);
    // A mark that straddles two pieces lies in the little window across
    // their border; the piece itself is searched where it lies, since a
    // copy of every piece would cost as much memory as the file.
    const std::string border = tail_ + std::string(piece.substr(0, std::min(length, keep)));
    found_ = border.find(wide) != std::string::npos || border.find(narrow) != std::string::npos ||
             piece.find(wide) != std::string_view::npos || piece.find(narrow) != std::string_view::npos;
    // Short pieces add up in the tail, so a mark spread over several is still found. If `keep` is
    // 19, a tail of 15 and a piece of 10 lose their first 6 bytes.
    if (length >= keep)
        tail_.assign(piece.substr(length - keep));
    else
        tail_ = (tail_ + std::string(piece)).substr(tail_.size() + length > keep ? tail_.size() + length - keep : 0);
}

std::string LauncherMarkFault(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "cannot be read";
    LauncherMarkScanner scanner;
    char block[1 << 16];
    // The last, short read ends the loop only after its bytes were fed.
    while (!scanner.found() && in) {
        in.read(block, sizeof block);
        scanner.Feed(reinterpret_cast<const unsigned char*>(block), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return "cannot be read";
    if (scanner.found()) return {};
    return std::string("does not carry the launcher's window class ") + kLauncherMark;
}

}  // namespace kuvaro::tools
