// Where the fields of a Windows program's headers lie, as the tools read
// them: the launcher check (its version resource) and the patch maker's
// address-aware step (its code sections and function table). Offsets are
// from the start of the structure named, all fields little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kuvaro::tools::pe {

// The MZ header names where the PE signature lies, as 4 bytes at 0x3C.
constexpr std::size_t kSignatureOffsetAt = 0x3C;
constexpr char kSignature[] = {'P', 'E', '\0', '\0'};
constexpr std::size_t kSignatureBytes = sizeof kSignature;

// The file header, right after the signature.
constexpr std::size_t kFileHeaderBytes = 20;
constexpr std::size_t kMachineAt = 0;
constexpr std::size_t kSectionCountAt = 2;
constexpr std::size_t kOptionalHeaderBytesAt = 16;
constexpr std::uint16_t kMachineAmd64 = 0x8664;

// The optional header, right after the file header: its magic, and where
// its data directories (8 bytes each: address and size) start, their count
// in the 4 bytes before them.
constexpr std::uint16_t kPe32Magic = 0x10b;
constexpr std::uint16_t kPe32PlusMagic = 0x20b;
constexpr std::size_t kPe32DirectoriesAt = 96;
constexpr std::size_t kPe32PlusDirectoriesAt = 112;
constexpr std::size_t kDirectoryCountBytes = 4;
constexpr std::size_t kDirectoryBytes = 8;
constexpr std::size_t kResourceDirectory = 2;
// The exception table (.pdata): begin, end and unwind address of each function.
constexpr std::size_t kExceptionDirectory = 3;

// The section table, right after the optional header.
constexpr std::size_t kSectionHeaderBytes = 40;
constexpr std::size_t kSectionVirtualSizeAt = 8;
constexpr std::size_t kSectionAddressAt = 12;
constexpr std::size_t kSectionRawSizeAt = 16;
constexpr std::size_t kSectionRawAt = 20;
constexpr std::size_t kSectionFlagsAt = 36;
constexpr std::uint32_t kSectionCode = 0x00000020;
constexpr std::uint32_t kSectionExecute = 0x20000000;

}  // namespace kuvaro::tools::pe
