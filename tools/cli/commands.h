// The one place that routes kuvaro-publish's command line: the first word
// names the command ("check", "prune", "keygen"); without one, the rest is
// a publication.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kuvaro::cli {

using CommandRun = int (*)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

struct Command {
    std::string name;        // the word that selects it; empty for the publication
    CommandRun run;          // takes the arguments after the word
    int unexpectedFailure;   // the exit code of an exception nobody expected
};

// The tool's commands, the publication last.
std::vector<Command> ToolCommands();

// Runs the command that `args` (without the program name) selects among
// `commands`. An exception that escapes it is reported on `err` as one line
// and ends the run with that command's own code for it, which no command
// shares with an outcome it reports.
int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const std::vector<Command>& commands = ToolCommands());

// The line that reports an unexpected failure.
void ReportUnexpected(const char* what, std::ostream& err);

}  // namespace kuvaro::cli
