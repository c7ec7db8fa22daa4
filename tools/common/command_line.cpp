/*
 * Walks a command's arguments once from left to right, matches them against the caller's rules and
 * writes values straight into the variables those rules point to. The walk ends at the first
 * fault, which the caller can turn into text and pass on to be printed with an exit code. Since
 * results are stored as they are met, a fault leaves what was read before it in place.
 */
#include "common/command_line.h"

#include <utility>

namespace kuvaro::tools {
namespace {

constexpr char kLongPrefix[] = "--";

bool IsHelp(const std::string& arg) { return arg == "-h" || arg == "--help"; }

ArgumentFault Fault(ArgumentFault::Kind kind, const std::string& argument, const std::string& name,
                    std::string reason = {}) {
    return ArgumentFault{kind, argument, name, std::move(reason)};
}

}  // namespace

ArgumentFault ReadArguments(const std::vector<std::string>& args, const CommandLineRules& rules, bool& help) {
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Reading goes on after a help word, so a later fault is still returned with `help` set. A
        // help word standing where an option's value belongs never gets here: in "--webroot -h"
        // the value step has already taken it.
        if (IsHelp(arg)) {
            help = true;
            continue;
        }
        const bool isLong = arg.compare(0, 2, kLongPrefix) == 0;
        if (!isLong && arg.compare(0, 1, "-") != 0 && rules.operands) {
            if (rules.operands->size() >= rules.maxOperands) return Fault(ArgumentFault::Kind::kExtraOperand, arg, arg);
            rules.operands->push_back(arg);
            continue;
        }
        // Only a long option is split, at its first '=': "--name=a=b" gives the name "--name" and
        // the value "a=b". Without one, npos makes substr take the whole word.
        const std::size_t equals = isLong ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, equals);
        const OptionRule* rule = nullptr;
        for (const OptionRule& candidate : rules.options)
            if (name == candidate.name) rule = &candidate;
        // A flag takes no "=value"; with one it is no option of this command.
        if (!rule || (!rule->value && equals != std::string::npos))
            return Fault(ArgumentFault::Kind::kUnknown, arg, name);

        bool again = false;
        for (const std::string& earlier : seen) again = again || earlier == name;
        if (again && !rule->repeatable) return Fault(ArgumentFault::Kind::kTwice, arg, name);
        // The bare name is kept, so "--name=a" followed by "--name b" counts as given twice.
        seen.push_back(name);
        if (rule->given) *rule->given = true;
        if (!rule->value) continue;

        if (equals != std::string::npos)
            *rule->value = arg.substr(equals + 1);
        else if (i + 1 < args.size())
            *rule->value = args[++i];
        else
            return Fault(ArgumentFault::Kind::kNoValue, arg, name);
        // Both "--name=" and "--name" before an empty word end here, with the target already
        // overwritten.
        if (rule->value->empty() && !rule->emptyAllowed) return Fault(ArgumentFault::Kind::kNoValue, arg, name);
        if (rule->check)
            if (std::string reason = rule->check(*rule->value); !reason.empty())
                return Fault(ArgumentFault::Kind::kRefused, arg, name, std::move(reason));
    }
    return {};
}

std::string FaultText(const ArgumentFault& fault) {
    switch (fault.kind) {
        case ArgumentFault::Kind::kNone:
            return {};
        case ArgumentFault::Kind::kUnknown:
        case ArgumentFault::Kind::kExtraOperand:
            return "unknown argument \"" + fault.argument + "\"";
        case ArgumentFault::Kind::kTwice:
            return fault.name + " is given twice";
        case ArgumentFault::Kind::kNoValue:
            return fault.name + " needs a value";
        case ArgumentFault::Kind::kRefused:
            break;
    }
    return fault.reason;
}

std::optional<int> AnswerCommandLine(const std::string& command, bool help, const std::string& error,
                                     const char* usage, std::ostream& out, std::ostream& err) {
    // Help wins over an error: a line with both shows the usage and returns 0.
    if (help) {
        out << usage;
        return kExitHelpShown;
    }
    if (error.empty()) return std::nullopt;
    err << command << ": " << error << "\nTry '" << command << " --help'.\n";
    return kExitBadCommandLine;
}

}  // namespace kuvaro::tools
