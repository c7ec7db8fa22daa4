#include "update/command_line.h"

namespace kuvaro {

std::string BuildClientCommandLine(const std::string& clientPath, const std::string& baseAddress) {
    std::string commandLine;
    commandLine.reserve(clientPath.size() + 1 + baseAddress.size());
    commandLine += clientPath;
    commandLine += ' ';
    commandLine += baseAddress;
    return commandLine;
}

}  // namespace kuvaro
