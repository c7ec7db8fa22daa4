// The client's command line.
#pragma once

#include <string>

namespace kuvaro {

// The client path as it is, one blank, the base address as it is. The path
// is not quoted: the program to start is named to the system separately, and
// the client expects its own path unquoted before the address.
std::string BuildClientCommandLine(const std::string& clientPath, const std::string& baseAddress);

}  // namespace kuvaro
