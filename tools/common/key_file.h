// The private key's file as the operator keeps it.
#pragma once

#include <filesystem>

namespace kuvaro::tools {

// True when a key file's permissions let others than its owner read it.
// Always false where the file system has no such permissions to read.
bool ReadableByOthers(const std::filesystem::path& file);

}  // namespace kuvaro::tools
