// The router: each command by its word, and an exception that escapes one
// ending the run with that command's own code, never one of its outcomes.
#include "cli/commands.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "check/check_command.h"
#include "publish/publisher.h"

namespace kuvaro::cli {
namespace {

int Throw(const std::vector<std::string>&, std::ostream&, std::ostream&) { throw std::runtime_error("no memory"); }

// The tool's commands, each made to fail the way nobody expected.
std::vector<Command> Failing() {
    std::vector<Command> commands = ToolCommands();
    for (Command& command : commands) command.run = Throw;
    return commands;
}

TEST(Commands, AnUnexpectedFailureHasACodeOfItsOwn) {
    const struct {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        // 1 is check's "problems found": a check that did not finish found none.
        {{"check", "--webroot", "www"}, check::kCheckInternal},
        {{"prune", "--webroot", "www", "--keep", "2"}, publish::kExitInternal},
        {{"keygen", "--out", "k"}, publish::kExitInternal},
        {{"--webroot", "www", "--message", "m"}, publish::kExitInternal},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(RunTool(c.args, out, err, Failing()), c.code) << c.args[0];
        EXPECT_EQ(err.str(), "kuvaro-publish: no memory\n") << c.args[0];
    }
    EXPECT_NE(check::kCheckInternal, check::kCheckProblems);
}

TEST(Commands, EachWordReachesItsCommand) {
    const struct {
        std::vector<std::string> args;
        const char* usage;  // the first line of the help that answers
    } cases[] = {
        {{"check", "--help"}, "  kuvaro-publish check http[s]://host[:port] [--json] [--timeout SECONDS]\n"},
        {{"prune", "--help"}, "  kuvaro-publish prune --webroot DIR --keep N [--remove-fixed]\n"},
        {{"keygen", "--help"}, "  kuvaro-publish keygen --out FILE\n"},
        {{"--help"}, "  kuvaro-publish [--versioned] --source DIR --webroot DIR --base-url URL\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(RunTool(c.args, out, err), 0) << c.args[0];
        EXPECT_EQ(out.str().compare(0, 7 + std::string(c.usage).size(), std::string("Usage:\n") + c.usage), 0)
            << out.str();
    }
}

}  // namespace
}  // namespace kuvaro::cli
