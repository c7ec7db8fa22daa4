// `kuvaro-publish check`: its command line, and the run from arguments to
// exit code.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "common/command_line.h"

namespace kuvaro::check {

constexpr int kCheckHealthy = 0;
constexpr int kCheckProblems = 1;   // the deployment has faults a launcher would suffer
constexpr int kCheckUsage = tools::kExitBadCommandLine;  // bad command line
constexpr int kCheckInput = 3;      // the web root to check does not exist, or the key or CA file cannot be read
constexpr int kCheckNetwork = 5;    // the server could not be reached or stopped answering
// An exception nobody expected (no memory, ...): the check did not finish,
// so it can say nothing of the deployment, least of all "problems found".
constexpr int kCheckInternal = 6;

struct CheckArguments {
    bool help = false;
    std::string serverUrl;   // http://host[:port] or https://host[:port]
    std::string serviceHost; // the launcher's build setting it stands for: host[:port], or https://host[:port]
    std::string webRoot;     // --webroot
    bool json = false;       // --json
    int timeoutMs = 0;       // --timeout SECONDS; 0 keeps the launcher's own
    std::string keyFile;     // --key: verify signed statements with the public keys in this file
    std::string releaseRecordFile;  // --release-record: the key's last signed release, with --key
    std::string caFile;      // --ca: an authority trusted beside the system's for https:// (PEM)
    std::string proxy;       // --proxy: the HTTP proxy for every address, over the environment's
};

struct ParsedCheckArguments {
    CheckArguments arguments;
    std::string error;  // empty when usable
};

// `args` follows the word "check". Either a server address
// "http://host[:port]" or "https://host[:port]" (a final "/" allowed) or
// --webroot DIR.
ParsedCheckArguments ParseCheckArguments(const std::vector<std::string>& args);

const char* CheckUsageText();

// The report goes to `out` (text, or JSON with --json); command-line and
// setup errors to `err`. Returns one of the kCheck codes.
int RunCheckCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kuvaro::check
