/*
 * Builds the client's command line by plain appending, with room for path, blank and address
 * reserved up front.
 */
#include "update/command_line.h"

namespace kuvaro {

std::wstring BuildClientCommandLine(const std::wstring& clientPath, const std::wstring& baseAddress) {
    std::wstring commandLine;
    commandLine.reserve(clientPath.size() + 1 + baseAddress.size());
    commandLine += clientPath;
    commandLine += L' ';
    commandLine += baseAddress;
    return commandLine;
}

}  // namespace kuvaro
