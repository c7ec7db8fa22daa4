// Names of the staging files that the launcher unpacks into beside the
// program files. The form is the launcher's own, so that a sweep can tell
// them from anything a player or another program keeps in the folder.
#pragma once

#include <cstdint>
#include <string>

namespace kuvaro {

// Every staging file's name: the prefix, eight lowercase hexadecimal digits,
// the suffix.
constexpr char kStagingNamePrefix[] = "kuvaro-staging-";
constexpr char kStagingNameSuffix[] = ".tmp";
constexpr std::size_t kStagingNameDigits = 8;

// The staging file name for `unique` (all 32 bits in the digits).
std::string StagingFileName(std::uint32_t unique);

// True only for a bare file name (no folder) that StagingFileName can make:
// exactly its prefix and suffix, in the same case, around exactly eight
// lowercase hexadecimal digits.
bool IsStagingFileName(const std::string& name);
// The same for a name as the file system gives it: one with any character
// beyond ASCII is none of them.
bool IsStagingFileName(const std::wstring& name);

}  // namespace kuvaro
