/*
 * Holds the table of commands and picks one from the first argument. RunTool runs it and turns an
 * escaping standard exception into one line on the error stream and that command's own exit code.
 */
#include "cli/commands.h"

#include <exception>

#include "check/check_command.h"
#include "publish/keygen.h"
#include "publish/promote.h"
#include "publish/prune.h"
#include "publish/publisher.h"

namespace kuvaro::cli {

std::vector<Command> ToolCommands() {
    return {
        {"check", check::RunCheckCommand, check::kCheckInternal},
        {"prune", publish::RunPrune, publish::kExitInternal},
        {"promote", publish::RunPromote, publish::kExitInternal},
        {publish::kKeygenCommand, publish::RunKeygen, publish::kExitInternal},
        {"", publish::RunPublish, publish::kExitInternal},
    };
}

void ReportUnexpected(const char* what, std::ostream& err) { err << "kuvaro-publish: " << what << "\n"; }

int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const std::vector<Command>& commands) {
    const Command* chosen = nullptr;
    for (const Command& command : commands) {
        const bool named = !command.name.empty() && !args.empty() && args[0] == command.name;
        // The nameless entry is only a provisional choice that a later name match replaces. With
        // "prune x", prune runs with "x"; with a first word that matches no name, the publication
        // gets every argument.
        if (named || (command.name.empty() && !chosen)) chosen = &command;
        if (named) break;
    }
    if (!chosen) return publish::kExitUsage;
    const bool named = !chosen->name.empty();
    try {
        // A named choice implies that args is not empty, so begin() + 1 is valid.
        return chosen->run(named ? std::vector<std::string>(args.begin() + 1, args.end()) : args, out, err);
    } catch (const std::exception& e) {
        ReportUnexpected(e.what(), err);
        return chosen->unexpectedFailure;
    }
}

}  // namespace kuvaro::cli
