// Reading a subcommand's arguments: every command of kuvaro-publish takes
// them alike ("--name value" or "--name=value", each option once, -h or
// --help anywhere), so each states only which options it has and what they
// mean together.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kuvaro::tools {

struct OptionRule {
    using Check = std::function<std::string(const std::string& value)>;

    // An option with a value ("--webroot DIR"), and one without ("--json").
    static OptionRule Value(const char* name, std::string& value) { return OptionRule(name, &value, nullptr); }
    static OptionRule Flag(const char* name, bool& given) { return OptionRule(name, nullptr, &given); }

    // Records that the option was met, whatever its value.
    OptionRule& Given(bool& met) {
        given = &met;
        return *this;
    }
    // An empty value is the command's to judge, not a missing one.
    OptionRule& EmptyAllowed() {
        emptyAllowed = true;
        return *this;
    }
    // A flag that may come again.
    OptionRule& Repeatable() {
        repeatable = true;
        return *this;
    }
    // Judges the value as it is read, so that a fault is the first one on
    // the line; a non-empty result is the fault.
    OptionRule& Checked(Check judge) {
        check = std::move(judge);
        return *this;
    }

    const char* name;
    std::string* value;
    bool* given;
    bool emptyAllowed = false;
    bool repeatable = false;
    Check check;

private:
    OptionRule(const char* optionName, std::string* valueField, bool* givenFlag)
        : name(optionName), value(valueField), given(givenFlag) {}
};

struct CommandLineRules {
    std::vector<OptionRule> options;
    // Where words that are no option go; without a place they are unknown.
    std::vector<std::string>* operands = nullptr;
    std::size_t maxOperands = 0;
};

struct ArgumentFault {
    enum class Kind {
        kNone,
        kUnknown,       // no option of that name, or a word where none is taken
        kTwice,         // an option given again
        kNoValue,       // an option without its value
        kExtraOperand,  // more words than the command takes
        kRefused,       // the option's own check refused the value (`reason`)
    };
    Kind kind = Kind::kNone;
    std::string argument;  // as given
    std::string name;      // the option's name
    std::string reason;
    explicit operator bool() const { return kind != Kind::kNone; }
};

// Reads `args` in order by `rules` and stops at the first fault; `help` is
// set when "-h" or "--help" came before it.
ArgumentFault ReadArguments(const std::vector<std::string>& args, const CommandLineRules& rules, bool& help);

// The fault in the tool's words: `unknown argument "X"`, `NAME is given
// twice`, `NAME needs a value`, or the option's own reason.
std::string FaultText(const ArgumentFault& fault);

// Every command's exit codes for its command line itself: success (the
// help shown is one), and a command line the command refuses.
constexpr int kExitOk = 0;
constexpr int kExitHelpShown = kExitOk;
constexpr int kExitBadCommandLine = 2;

// What every command does before its own work, the same way: with `help`,
// its usage on `out`; with an `error`, one line on `err` naming the command
// ("kuvaro-publish prune") and where its help is. Returns the exit code then,
// nothing when the command goes on.
std::optional<int> AnswerCommandLine(const std::string& command, bool help, const std::string& error,
                                     const char* usage, std::ostream& out, std::ostream& err);

}  // namespace kuvaro::tools
