#include "support/program_bytes.h"

#include <cstdint>

namespace kuvaro::test {
namespace {

constexpr std::uint32_t kSectionRva = 0x1000;
constexpr std::uint32_t kSectionAt = 0x200;
constexpr std::size_t kTreeBytes = 88;  // three directories of one entry each, one data entry

void Put16(std::string& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, std::size_t at, std::uint32_t value) {
    Put16(out, at, value & 0xFFFF);
    Put16(out, at + 2, value >> 16);
}

void Pad4(std::string& out) { out.resize((out.size() + 3) & ~std::size_t{3}, '\0'); }

std::string Utf16(const std::string& ascii) {
    std::string wide;
    for (char c : ascii) wide += std::string{c, '\0'};
    return wide + std::string(2, '\0');
}

// A block: length, value length, type, key, value, children.
std::string Block(const std::string& key, std::uint16_t type, const std::string& value, std::uint16_t valueLength,
                  const std::string& children) {
    std::string block(6, '\0');
    block += Utf16(key);
    Pad4(block);
    block += value;
    if (!children.empty()) {
        Pad4(block);
        block += children;
    }
    Put16(block, 0, static_cast<std::uint32_t>(block.size()));
    Put16(block, 2, valueLength);
    Put16(block, 4, type);
    return block;
}

}  // namespace

std::string VersionResourceBytes(const std::map<std::string, std::string>& texts) {
    std::string strings;
    for (const auto& [key, value] : texts) {
        Pad4(strings);
        strings += Block(key, 1, Utf16(value), static_cast<std::uint16_t>(value.size() + 1), "");
    }
    const std::string table = Block("041104B0", 1, "", 0, strings);
    std::string children = Block("StringFileInfo", 1, "", 0, table);
    Pad4(children);
    children += Block("VarFileInfo", 1, "", 0, Block("Translation", 0, std::string("\x11\x04\xB0\x04", 4), 4, ""));
    std::string fixed(52, '\0');
    Put32(fixed, 0, 0xFEEF04BDu);
    Put32(fixed, 4, 0x00010000u);
    Put32(fixed, 8, 0x00010000u);  // 1.0
    Put32(fixed, 16, 0x00010000u);
    return Block("VS_VERSION_INFO", 0, fixed, 52, children);
}

std::string ProgramWithVersion(const std::map<std::string, std::string>& texts, const std::string& tail) {
    const std::string info = VersionResourceBytes(texts);
    std::string section(kTreeBytes, '\0');
    // Root: type 16 (version) -> id 1 -> language 0x411 -> the data entry.
    Put16(section, 14, 1);
    Put32(section, 16, 16);
    Put32(section, 20, 0x80000000u | 24);
    Put16(section, 24 + 14, 1);
    Put32(section, 24 + 16, 1);
    Put32(section, 24 + 20, 0x80000000u | 48);
    Put16(section, 48 + 14, 1);
    Put32(section, 48 + 16, 0x411);
    Put32(section, 48 + 20, 72);
    Put32(section, 72, kSectionRva + static_cast<std::uint32_t>(kTreeBytes));
    Put32(section, 76, static_cast<std::uint32_t>(info.size()));
    section += info;
    section.resize((section.size() + 0x1FF) & ~std::size_t{0x1FF}, '\0');

    std::string program(kSectionAt, '\0');
    program[0] = 'M';
    program[1] = 'Z';
    Put32(program, 0x3C, 0x40);
    program.replace(0x40, 4, std::string("PE\0\0", 4));
    Put16(program, 0x44, 0x14C);  // i386
    Put16(program, 0x46, 1);      // one section
    Put16(program, 0x54, 0xE0);   // the optional header's size
    Put16(program, 0x56, 0x0102); // an executable for 32-bit machines
    const std::size_t optional = 0x58;
    Put16(program, optional, 0x10B);
    Put32(program, optional + 92, 16);  // data directories
    Put32(program, optional + 96 + 16, kSectionRva);
    Put32(program, optional + 96 + 20, static_cast<std::uint32_t>(section.size()));
    const std::size_t header = optional + 0xE0;
    program.replace(header, 5, ".rsrc");
    Put32(program, header + 8, static_cast<std::uint32_t>(section.size()));
    Put32(program, header + 12, kSectionRva);
    Put32(program, header + 16, static_cast<std::uint32_t>(section.size()));
    Put32(program, header + 20, kSectionAt);
    return program + section + tail;
}

std::string ProgramWithoutResources(const std::string& tail) {
    std::string program = ProgramWithVersion({}, "");
    program.replace(0x58 + 96 + 16, 8, std::string(8, '\0'));
    return program + tail;
}

std::string LauncherProgram(const std::string& tail) {
    return ProgramWithVersion({{"FileDescription", "Kuvaro launcher"},
                               {"InternalName", "kuvaro-launcher"},
                               {"OriginalFilename", "kuvaro-launcher.exe"},
                               {"ProductName", "Kuvaro launcher"}},
                              tail);
}

}  // namespace kuvaro::test
