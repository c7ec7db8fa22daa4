// The check's findings for a person (one line per problem, with its fix)
// and for monitoring (JSON).
#pragma once

#include <ostream>
#include <string>

#include "check/checker.h"

namespace kuvaro::check {

// `target` is what was checked (the server's address or the web root).
void WriteTextReport(const std::string& target, const CheckReport& report, std::ostream& out);

// One JSON object: target, healthy, exitCode, resources, problems, notes.
// Bytes outside printable ASCII are written as \u00XX escapes, so the
// document is valid UTF-8 whatever code page a message was written in.
void WriteJsonReport(const std::string& target, const CheckReport& report, int exitCode, std::ostream& out);

// A check that could not start (a bad command line, a missing key file),
// answered in JSON when --json was asked for, so a monitor parses every answer.
void WriteJsonRefusal(const std::string& error, int exitCode, std::ostream& out);

}  // namespace kuvaro::check
