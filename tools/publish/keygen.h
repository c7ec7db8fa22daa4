// `kuvaro-publish keygen --out FILE`: makes the operator's release key.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kuvaro::publish {

constexpr char kKeygenCommand[] = "keygen";

// `args` excludes the program name and "keygen". Writes a new private key
// to the --out file (owner-only, never over an existing file) and prints the
// public key in the form the launcher's KUVARO_RELEASE_KEYS setting takes.
// Returns one of the tool's exit codes.
int RunKeygen(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kuvaro::publish
