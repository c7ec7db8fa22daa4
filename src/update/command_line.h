// The client's command line.
#pragma once

#include <string>

namespace kuvaro {

// The client path as it is, one blank, the base address as it is. The path
// is not quoted: the program to start is named to the system separately, and
// the client expects its own path unquoted before the address. Wide, so that
// a path outside the system code page reaches the client whole.
std::wstring BuildClientCommandLine(const std::wstring& clientPath, const std::wstring& baseAddress);

}  // namespace kuvaro
