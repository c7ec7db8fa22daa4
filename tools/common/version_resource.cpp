/*
 * Judges whether a program file is the launcher, by two names in its version resource or, when it
 * has none, by a mark in its bytes. LauncherScanner takes the file in pieces, in file order: it
 * gathers the head, locates the section holding the resource directory there, and from then on
 * keeps just the bytes of that section. Fault comes after the last piece; it walks the resource
 * tree to the version blocks and compares the names. Faults are texts that continue a sentence
 * about the file, and an empty string means none was found.
 */
#include "common/version_resource.h"

#include <algorithm>
#include <fstream>

#include "common/pe_headers.h"
#include "common/program_file.h"

namespace kuvaro::tools {
namespace {

// The resource tree: directories of 16 bytes, each followed by entries of 8;
// a set high bit in an entry's offset marks a subdirectory.
constexpr std::size_t kDirectoryBytes = 16;
constexpr std::size_t kEntryBytes = 8;
// The leaf of the tree; of its fields only the first two, the data's address and size, are read
// here.
constexpr std::size_t kDataEntryBytes = 16;
constexpr std::uint32_t kSubdirectory = 0x80000000u;
// The same bit as kSubdirectory, but tested in an entry's first field, where it tells a name from
// a numeric id.
constexpr std::uint32_t kNamedEntry = 0x80000000u;
constexpr std::uint32_t kVersionType = 16;  // RT_VERSION

constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BDu;
constexpr std::size_t kFixedInfoBytes = 52;
// A sound version resource nests three levels below its root; deeper
// blocks are not read.
constexpr int kMaxBlockDepth = 3;

// Fails rather than read past the end. Testing `at` first keeps the subtraction from wrapping:
// with 5 bytes, 3 is the last offset that passes.
bool Le16(const std::string& bytes, std::uint64_t at, std::uint16_t& value) {
    if (at > bytes.size() || bytes.size() - at < 2) return false;
    value = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                       (static_cast<unsigned char>(bytes[at + 1]) << 8));
    return true;
}

bool Le32(const std::string& bytes, std::uint64_t at, std::uint32_t& value) {
    if (at > bytes.size() || bytes.size() - at < 4) return false;
    value = 0;
    // Goes from the last byte down, so 78 56 34 12 gives 0x12345678.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return true;
}

std::string Hex16(std::uint16_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0xF];
    return text;
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
std::size_t Align4(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

// UTF-16LE code units to UTF-8, a lone surrogate as U+FFFD.
void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC, for example, becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The text from `at` up to its terminating NUL or `end`, and where it ended
// (just past the NUL, or `end`).
std::string Utf16Text(const std::string& bytes, std::size_t at, std::size_t end, std::size_t& after) {
    std::string text;
    std::uint16_t unit = 0;
    while (at + 2 <= end && Le16(bytes, at, unit)) {
        at += 2;
        if (unit == 0) break;
        std::uint32_t c = unit;
        std::uint16_t low = 0;
        if (unit >= 0xD800 && unit < 0xDC00 && at + 2 <= end && Le16(bytes, at, low) && low >= 0xDC00 &&
            low < 0xE000) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. `at` passes the second unit only
            // when it completes a pair; otherwise that unit is read again on its own.
            c = 0x10000 + ((unit - 0xD800u) << 10) + (low - 0xDC00u);
            at += 2;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            c = 0xFFFD;
        }
        AppendUtf8(text, c);
    }
    after = at;
    return text;
}

// One block of a version resource: a length, a value length, a type (1 for
// text), a NUL-terminated UTF-16 key, then the value and the children, each
// on a 4-byte boundary.
struct Block {
    std::string key;
    std::uint16_t type = 0;
    // This and the other offsets count from the start of the whole resource, not of the block.
    std::size_t valueAt = 0;
    std::size_t valueBytes = 0;
    std::size_t childrenAt = 0;
    // Just past the block's last byte, not yet rounded up to where a sibling would start.
    std::size_t end = 0;
};

// `limit` is the end of the enclosing block, so a child cannot reach beyond its parent. The caller
// must keep `at` no greater than `limit`, or the subtraction below wraps.
bool ReadBlock(const std::string& info, std::size_t at, std::size_t limit, Block& block) {
    std::uint16_t length = 0, valueLength = 0;
    if (!Le16(info, at, length) || !Le16(info, at + 2, valueLength) || !Le16(info, at + 4, block.type)) return false;
    // The three header fields take 6 bytes. Refusing less also keeps ReadChildren moving: a length
    // of 0 would hold it at the same offset forever.
    if (length < 6 || length > limit - at) return false;
    block.end = at + length;
    std::size_t afterKey = 0;
    block.key = Utf16Text(info, at + 6, block.end, afterKey);
    // Rounding up can step past a block that ends right after its key; the clip then leaves an
    // empty value.
    block.valueAt = std::min(Align4(afterKey), block.end);
    // A text's value length counts UTF-16 units, a binary one's bytes.
    block.valueBytes = std::min<std::size_t>(block.type == 1 ? std::size_t{valueLength} * 2 : valueLength,
                                             block.end - block.valueAt);
    block.childrenAt = std::min(Align4(block.valueAt + block.valueBytes), block.end);
    return true;
}

// Reads the children of `parent` at `depth`: string tables' strings into
// `version`, the first string table only.
bool ReadChildren(const std::string& info, const Block& parent, int depth, VersionStrings& version,
                  bool& tableRead) {
    // Fewer than 6 bytes cannot hold a block header, so a short tail is taken as padding and not
    // as damage.
    for (std::size_t at = parent.childrenAt; at + 6 <= parent.end; ) {
        Block child;
        if (!ReadBlock(info, at, parent.end, child)) return false;
        // Blocks with other keys at this depth are stepped over without reading their children.
        if (depth == 1 && child.key == "StringFileInfo") {
            if (!ReadChildren(info, child, 2, version, tableRead)) return false;
        } else if (depth == 2 && !tableRead) {
            // Set before descending and shared by the whole walk, so a later table's strings are
            // not taken even if this one is empty.
            tableRead = true;
            if (!ReadChildren(info, child, 3, version, tableRead)) return false;
        } else if (depth == kMaxBlockDepth) {
            // Compilers disagree on a text's value length; the text runs to
            // its NUL or the block's end.
            std::size_t after = 0;
            // emplace keeps the first text when a key occurs twice.
            version.strings.emplace(child.key, Utf16Text(info, child.valueAt, child.end, after));
        }
        at = Align4(child.end);
    }
    return true;
}

// The subdirectory or data entry an entry of the directory at `at` leads
// to: the one with id `id`, or the first when `id` is 0.
bool FindEntry(const std::string& tree, std::size_t at, std::uint32_t id, std::uint32_t& offset, bool& found) {
    // False means the directory runs past the tree. An id that is merely absent returns true with
    // `found` false, which callers treat as no version resource.
    std::uint16_t named = 0, ids = 0;
    if (!Le16(tree, at + 12, named) || !Le16(tree, at + 14, ids)) return false;
    found = false;
    const std::size_t count = std::size_t{named} + ids;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t name = 0, target = 0;
        const std::size_t entry = at + kDirectoryBytes + i * kEntryBytes;
        if (!Le32(tree, entry, name) || !Le32(tree, entry + 4, target)) return false;
        // An id is compared with numeric entries only; 0 accepts the first entry of either kind.
        if (id == 0 || (!(name & kNamedEntry) && name == id)) {
            offset = target;
            found = true;
            return true;
        }
    }
    return true;
}

std::string Quoted(const VersionStrings& version, const char* key) {
    const auto it = version.strings.find(key);
    return it == version.strings.end() ? std::string("no ") + key : std::string(key) + " \"" + it->second + "\"";
}

// Folds case for ASCII letters alone, independent of the locale. A missing string never matches.
bool SameName(const VersionStrings& version, const char* key, const char* expected) {
    const auto it = version.strings.find(key);
    if (it == version.strings.end()) return false;
    const std::string& text = it->second;
    const std::string want(expected);
    return text.size() == want.size() && std::equal(text.begin(), text.end(), want.begin(), [](char a, char b) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(a) == lower(b);
           });
}

}  // namespace

// An empty return with `section.present` false means the program has no resources, which is not a
// fault at this stage.
std::string LocateResourceSection(const std::string& head, ResourceSection& section) {
    section = ResourceSection();
    std::uint32_t peAt = 0;
    std::uint16_t sections = 0, optionalBytes = 0, magic = 0;
    if (!Le32(head, pe::kSignatureOffsetAt, peAt) || head.compare(0, 2, "MZ") != 0) return "has no MZ header";
    // Summed in 64 bits, so an offset near the 32-bit limit cannot wrap back into the head.
    const std::uint64_t fileHeader = std::uint64_t{peAt} + pe::kSignatureBytes;
    // The reads come before the compare because their success proves that `peAt` lies inside the
    // head; compare throws for a position past the end.
    if (!Le16(head, fileHeader + pe::kSectionCountAt, sections) ||
        !Le16(head, fileHeader + pe::kOptionalHeaderBytesAt, optionalBytes) ||
        head.compare(peAt, pe::kSignatureBytes, pe::kSignature, pe::kSignatureBytes) != 0)
        return "has no PE header within its first " + std::to_string(kProgramHeadBytes) + " bytes";
    const std::uint64_t optional = fileHeader + pe::kFileHeaderBytes;
    if (!Le16(head, optional, magic)) return "has its optional header cut short";
    std::size_t directories = 0;
    if (magic == pe::kPe32Magic) directories = pe::kPe32DirectoriesAt;
    else if (magic == pe::kPe32PlusMagic) directories = pe::kPe32PlusDirectoriesAt;
    else return "has no version resource: its optional header is of unknown kind (magic " + Hex16(magic) + ")";
    std::uint32_t count = 0;
    // The count stands directly before the directories, and the header's own stated size has to
    // cover it.
    if (directories + pe::kDirectoryCountBytes > optionalBytes ||
        !Le32(head, optional + directories - pe::kDirectoryCountBytes, count))
        return "has its optional header cut short";
    const std::size_t resources = directories + pe::kResourceDirectory * pe::kDirectoryBytes;
    if (count <= pe::kResourceDirectory || resources + pe::kDirectoryBytes > optionalBytes)
        return "";  // no resources at all
    std::uint32_t rva = 0, size = 0;
    if (!Le32(head, optional + resources, rva) || !Le32(head, optional + resources + 4, size))
        return "has its optional header cut short";
    if (rva == 0 || size == 0) return "";
    // The section table follows the optional header at its stated size, whatever the directory
    // count says.
    const std::uint64_t table = optional + optionalBytes;
    for (std::uint32_t i = 0; i < sections; ++i) {
        const std::uint64_t at = table + std::uint64_t{i} * pe::kSectionHeaderBytes;
        std::uint32_t virtualSize = 0, virtualAddress = 0, rawSize = 0, rawAt = 0;
        if (!Le32(head, at + pe::kSectionVirtualSizeAt, virtualSize) ||
            !Le32(head, at + pe::kSectionAddressAt, virtualAddress) || !Le32(head, at + pe::kSectionRawSizeAt, rawSize) ||
            !Le32(head, at + pe::kSectionRawAt, rawAt))
            return "has a section table beyond its first " + std::to_string(kProgramHeadBytes) + " bytes";
        // Either size can be the larger: raw data is padded to the file's alignment, while the
        // loaded size may include zeros not stored in the file.
        const std::uint32_t span = std::max(virtualSize, rawSize);
        // The first test guards the unsigned subtraction. For a section at 0x5000 with a span of
        // 0x200, 0x51FF is inside and 0x5200 is not.
        if (rva < virtualAddress || rva - virtualAddress >= span) continue;
        // The scanner holds the section in memory, so its size is bounded before any of it is
        // collected.
        if (rawSize > kMaxResourceSectionBytes)
            return "has a resource section of " + std::to_string(rawSize) + " bytes, far more than the launcher's";
        section.present = true;
        section.fileOffset = rawAt;
        section.bytes = rawSize;
        section.virtualAddress = virtualAddress;
        section.directoryRva = rva;
        return "";
    }
    return "has a resource directory outside every section";
}

// `found` turns true once the data is located, before its blocks are read, so a damaged resource
// can return a fault with `found` true.
std::string ReadVersionResource(const std::string& sectionBytes, const ResourceSection& section, bool& found,
                                VersionStrings& version) {
    found = false;
    version = VersionStrings();
    const std::string damaged = "has a damaged resource directory";
    // Offsets in the tree count from the directory's start; the data
    // entry's offset is an address once loaded.
    const std::uint32_t base = section.directoryRva - section.virtualAddress;
    // The directory may lie in the part of the section that exists only once loaded, past the
    // stored bytes; substr would throw there.
    if (base > sectionBytes.size()) return damaged;
    const std::string tree = sectionBytes.substr(base);
    std::uint32_t offset = 0;
    bool have = false;
    if (!FindEntry(tree, 0, kVersionType, offset, have)) return damaged;
    if (!have) return "";
    // The version resource's own id, then its language: the first of each.
    for (int level = 0; level < 2; ++level) {
        if (!(offset & kSubdirectory)) return damaged;
        // `offset` is both the directory to search and the result; the masked value is passed by
        // copy, so overwriting it is harmless.
        if (!FindEntry(tree, offset & ~kSubdirectory, 0, offset, have)) return damaged;
        if (!have) return "";
    }
    // After type, id and language the entry must lead to data, not to yet another directory.
    if (offset & kSubdirectory) return damaged;
    std::uint32_t dataRva = 0, dataSize = 0;
    if (!Le32(tree, offset, dataRva) || !Le32(tree, offset + 4, dataSize) ||
        tree.size() < std::size_t{offset} + kDataEntryBytes)
        return damaged;
    // Each subtraction is reached only after the comparison that keeps it from wrapping.
    if (dataRva < section.virtualAddress || dataRva - section.virtualAddress > sectionBytes.size() ||
        dataSize > sectionBytes.size() - (dataRva - section.virtualAddress))
        return "has a version resource outside its resource section";
    found = true;
    const std::string info = sectionBytes.substr(dataRva - section.virtualAddress, dataSize);
    Block root;
    if (!ReadBlock(info, 0, info.size(), root) || root.key != "VS_VERSION_INFO")
        return "has a damaged version resource";
    std::uint32_t signature = 0, high = 0, low = 0;
    if (root.valueBytes >= kFixedInfoBytes && Le32(info, root.valueAt, signature) && signature == kFixedInfoSignature &&
        Le32(info, root.valueAt + 8, high) && Le32(info, root.valueAt + 12, low))
        version.fileVersion = std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." +
                              std::to_string(low >> 16) + "." + std::to_string(low & 0xFFFF);
    bool tableRead = false;
    if (!ReadChildren(info, root, 1, version, tableRead)) return "has a damaged version resource";
    return "";
}

// Both names must match. The description plays no part in the verdict and only helps to tell what
// the program is.
std::string LauncherFault(const VersionStrings& version) {
    if (SameName(version, "OriginalFilename", kLauncherOriginalFilename) &&
        SameName(version, "InternalName", kLauncherInternalName))
        return "";
    if (version.strings.empty()) return "has a version resource without texts";
    const auto description = version.strings.find("FileDescription");
    return "has a version resource naming " + Quoted(version, "OriginalFilename") + ", " +
           Quoted(version, "InternalName") +
           (description == version.strings.end() ? "" : ", FileDescription \"" + description->second + "\"");
}

void LauncherScanner::Locate() {
    located_ = true;
    // The section may begin within the head, whose bytes were gathered before its place was known,
    // so the head is replayed from offset 0.
    locateFault_ = LocateResourceSection(head_, section_);
    if (locateFault_.empty() && section_.present) TakeSection(0, reinterpret_cast<const unsigned char*>(head_.data()),
                                                              head_.size());
}

void LauncherScanner::TakeSection(std::uint64_t at, const unsigned char* data, std::size_t length) {
    const std::uint64_t from = section_.fileOffset, to = section_.fileOffset + section_.bytes;
    // Keeps the overlap of the piece and the section: for a section at 1000 of 500 bytes, a piece
    // at 800 of 300 bytes adds 100, starting 200 into the piece.
    const std::uint64_t start = std::max(at, from), stop = std::min(at + length, to);
    if (start >= stop) return;
    sectionBytes_.append(reinterpret_cast<const char*>(data + (start - at)), static_cast<std::size_t>(stop - start));
}

void LauncherScanner::Feed(const unsigned char* data, std::size_t length) {
    // The mark is searched for in the whole piece, so this comes before `data` moves past the
    // head's share.
    mark_.Feed(data, length);
    if (!located_) {
        // A piece can straddle the end of the head; what is left over goes on to TakeSection
        // below, at the advanced position.
        const std::size_t take = std::min(length, kProgramHeadBytes - head_.size());
        head_.append(reinterpret_cast<const char*>(data), take);
        data += take;
        length -= take;
        position_ += take;
        if (head_.size() < kProgramHeadBytes) return;
        Locate();
    }
    if (locateFault_.empty() && section_.present) TakeSection(position_, data, length);
    position_ += length;
}

std::string LauncherScanner::Fault() {
    // A file shorter than kProgramHeadBytes never fills the head, so Feed has not located anything
    // yet.
    if (!located_) Locate();
    if (!locateFault_.empty()) return locateFault_;
    std::string noVersion;
    if (!section_.present) {
        noVersion = "has no version resource (no resources at all)";
    } else if (sectionBytes_.size() < section_.bytes) {
        // The section table promised more bytes than the file delivered.
        return "has a resource section that runs past its end";
    } else {
        bool found = false;
        VersionStrings version;
        if (std::string fault = ReadVersionResource(sectionBytes_, section_, found, version); !fault.empty())
            return fault;
        // With a version resource present its names decide alone; the mark counts only when there
        // is none.
        if (found) return LauncherFault(version);
        noVersion = "has no version resource";
    }
    // A launcher of the default build: its resources are its icon alone.
    if (mark_.found()) return "";
    return noVersion + " and does not carry the launcher's window class " + kLauncherMark;
}

std::string LauncherFault(const std::string& fileBytes) {
    LauncherScanner scanner;
    scanner.Feed(reinterpret_cast<const unsigned char*>(fileBytes.data()), fileBytes.size());
    return scanner.Fault();
}

std::string LauncherFault(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "cannot be read";
    LauncherScanner scanner;
    char block[1 << 16];
    while (in) {
        in.read(block, sizeof block);
        // The last read usually comes up short and fails the stream, but gcount still tells how
        // many bytes arrived, and they are fed before the loop ends.
        scanner.Feed(reinterpret_cast<const unsigned char*>(block), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets the fail bit too, so only the bad bit tells a real read error.
    if (in.bad()) return "cannot be read";
    return scanner.Fault();
}

}  // namespace kuvaro::tools
