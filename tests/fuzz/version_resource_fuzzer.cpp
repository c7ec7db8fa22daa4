// Programs as an operator could hand them over as the launcher: whatever
// the bytes, the version resource is read inside them (the sanitizers
// watch), and the verdict does not depend on the pieces they arrive in.
//   input: 1 byte piece size, the program's bytes
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/version_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = 1 + data[0] % 251;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    kuvaro::tools::LauncherScanner scanner;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        scanner.Feed(reinterpret_cast<const unsigned char*>(bytes.data()) + at, std::min(piece, bytes.size() - at));
    if (scanner.Fault() != kuvaro::tools::LauncherFault(bytes)) std::abort();
    return 0;
}
