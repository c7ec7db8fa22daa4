// A program file as a folder of the web root publishes it: its archive
// unpacked whole and held to the digest text beside it. What patches are
// made from and checked against.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace kuvaro::tools {

// Files larger than this are not read whole (nor patched).
constexpr std::size_t kMaxWholeProgramFileBytes = std::size_t{256} << 20;

// The file `name` that `folder` publishes, into `bytes`, and its digest
// text into `digest`. False when the digest text or the archive is missing,
// the archive is damaged or too large, or it does not unpack to the digest.
bool ReadPublishedFile(const std::filesystem::path& folder, const std::string& name, std::string& digest,
                       std::string& bytes);

}  // namespace kuvaro::tools
