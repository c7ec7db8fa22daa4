// What the service's web server answers at the resource-information path:
// a base address for the program files, or a message for the user. Pure
// byte rules, no I/O.
#pragma once

#include <string>

#include "layout/published_layout.h"

namespace kuvaro {

// The service's origin (see ServiceOrigin) + the resource-information path.
std::string ResourceInfoUrl(const std::string& serviceHost);

enum class ResourceInfoKind {
    kBaseAddress,  // the text began with the 8 bytes "BASEURL="
    kMessage,      // any other non-empty text
    kEmpty,        // a 200 answer with no body: neither of the two
};

struct ResourceInfo {
    ResourceInfoKind kind;
    // The base address (everything after the prefix, untrimmed) or the
    // message (the whole text); empty for kEmpty.
    std::string value;
};

// Byte for byte: no case folding, no skipping of a byte-order mark, blanks
// or line ends, and nothing trimmed from the address.
ResourceInfo ClassifyResourceInfo(const std::string& text);

}  // namespace kuvaro
