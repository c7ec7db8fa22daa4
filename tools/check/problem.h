// What `kuvaro-publish check` finds: one problem per fault, each with the
// change that mends it, so that an operator can act on a single line.
#pragma once

#include <string>
#include <vector>

namespace kuvaro::check {

struct Problem {
    std::string kind;     // stable identifier for monitoring, e.g. "content-encoding"
    std::string url;      // the resource as the launcher asks for it
    std::string message;  // what is wrong, as the launcher would suffer it
    std::string fix;      // what the operator changes
};

using Problems = std::vector<Problem>;

}  // namespace kuvaro::check
