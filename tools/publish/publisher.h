// kuvaro-publish as a function: the command line in, an exit code out, and
// everything it has to say on the two streams.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "common/command_line.h"

namespace kuvaro::publish {

constexpr int kExitOk = tools::kExitOk;
constexpr int kExitInternal = 1;  // an exception nobody expected (no memory, ...)
constexpr int kExitUsage = tools::kExitBadCommandLine;  // bad command line, base address or message
constexpr int kExitInput = 3;     // a source file or message file is missing or unreadable
constexpr int kExitOutput = 4;    // the web root cannot be written
constexpr int kExitBusy = 5;      // another run holds the web root or the key, beyond the wait

// `args` excludes the program name. Progress goes to `out`, errors to `err`,
// each error one line beginning with "kuvaro-publish: ".
int RunPublish(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

struct PublishArguments;

// The same for a command line already read and checked (CheckPublishArguments),
// as promote fills it.
int RunPublication(const PublishArguments& arguments, std::ostream& out, std::ostream& err);

}  // namespace kuvaro::publish
