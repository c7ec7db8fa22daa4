// The version resource of a Windows program, read from its bytes, and the
// judgement that tells the launcher from the game client or any other
// program. A launcher built with a version resource (KUVARO_VERSION_RESOURCE)
// names itself there, and a program whose resource names another is never
// the launcher; a launcher built as the default build makes it carries only
// its icon, and is told by its window class (program_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "common/program_file.h"

namespace kuvaro::tools {

// The names the launcher's version resource carries (src/shell/launcher.rc).
constexpr char kLauncherInternalName[] = "kuvaro-launcher";
constexpr char kLauncherOriginalFilename[] = "kuvaro-launcher.exe";

// A resource section larger than this is no launcher's (an icon and a few
// texts) and is not read: it would cost the memory of a game's assets.
constexpr std::uint32_t kMaxResourceSectionBytes = 16u << 20;

// Where a program's resources lie, found from its headers.
struct ResourceSection {
    bool present = false;              // the program has a resource directory at all
    std::uint64_t fileOffset = 0;      // where the section holding it starts in the file
    std::uint32_t bytes = 0;           // how many of its bytes the file holds
    std::uint32_t virtualAddress = 0;  // where the section lies once loaded
    std::uint32_t directoryRva = 0;    // where the resource directory lies once loaded
};

// The texts of a version resource by their keys ("OriginalFilename", ...),
// from its first string table, and its fixed file version as "a.b.c.d".
struct VersionStrings {
    std::map<std::string, std::string> strings;
    std::string fileVersion;
};

// Finds the resource section from a program's first bytes (`head`, its
// first kProgramHeadBytes or all of a shorter file). "" on success,
// `section.present` false when the program has no resources; otherwise why
// the headers cannot be read, as a phrase.
std::string LocateResourceSection(const std::string& head, ResourceSection& section);

// Reads the version resource out of the resource section's bytes.
// `found` false with "" when the section holds none; otherwise "" or why it
// is damaged, as a phrase.
std::string ReadVersionResource(const std::string& sectionBytes, const ResourceSection& section, bool& found,
                                VersionStrings& version);

// "" when the texts name the launcher (its original file name and internal
// name), otherwise what they name instead, as a phrase.
std::string LauncherFault(const VersionStrings& version);

// The whole judgement over a file's bytes: "" when it is a program whose
// version resource names the launcher, or one without a version resource
// that carries the launcher's window class; otherwise why not ("has a
// version resource naming ...", "has no version resource ... and does not
// carry the launcher's window class ...").
std::string LauncherFault(const std::string& fileBytes);

// The same for a file fed in pieces of any size: only the headers and the
// resource section are kept, so a file of any length costs bounded memory.
class LauncherScanner {
public:
    void Feed(const unsigned char* data, std::size_t length);
    // The verdict once every byte has been fed.
    std::string Fault();

private:
    void TakeSection(std::uint64_t at, const unsigned char* data, std::size_t length);
    void Locate();

    std::string head_;
    bool located_ = false;
    std::string locateFault_;
    ResourceSection section_;
    std::string sectionBytes_;
    std::uint64_t position_ = 0;
    LauncherMarkScanner mark_;
};

// The same for a file on disk; one that cannot be read is a fault too.
std::string LauncherFault(const std::filesystem::path& file);

}  // namespace kuvaro::tools
