// The one reader of every command's arguments: the forms it takes, and the
// first fault it stops at, which is what each command then reports.
#include "common/command_line.h"

#include <gtest/gtest.h>

namespace kuvaro::tools {
namespace {

using Kind = ArgumentFault::Kind;

struct Reading {
    std::string path, name, seconds;
    bool json = false, versioned = false, nameGiven = false, help = false;
    std::vector<std::string> operands;
    ArgumentFault fault;
};

// A command with every kind of option, and room for one operand.
Reading Read(const std::vector<std::string>& args) {
    Reading r;
    CommandLineRules rules;
    rules.options = {
        OptionRule::Value("--path", r.path),
        OptionRule::Value("--name", r.name).Given(r.nameGiven).EmptyAllowed(),
        OptionRule::Value("--seconds", r.seconds).Checked([](const std::string& text) {
            return text == "0" ? std::string("--seconds takes 1 or more") : std::string();
        }),
        OptionRule::Flag("--json", r.json).Repeatable(),
        OptionRule::Flag("--versioned", r.versioned),
    };
    rules.operands = &r.operands;
    rules.maxOperands = 1;
    r.fault = ReadArguments(args, rules, r.help);
    return r;
}

TEST(CommandLine, ReadsEachFormOfOption) {
    const Reading r = Read({"--path", "a=b", "--name=", "--json", "--json", "--versioned", "--seconds=5", "http://h"});
    EXPECT_FALSE(r.fault) << FaultText(r.fault);
    EXPECT_EQ(r.path, "a=b");
    EXPECT_EQ(r.name, "");
    EXPECT_TRUE(r.nameGiven);
    EXPECT_TRUE(r.json);
    EXPECT_TRUE(r.versioned);
    EXPECT_EQ(r.seconds, "5");
    EXPECT_EQ(r.operands, std::vector<std::string>{"http://h"});
    EXPECT_FALSE(r.help);

    // Only the first "=" splits, and a value may look like an option.
    EXPECT_EQ(Read({"--path=x=y"}).path, "x=y");
    EXPECT_EQ(Read({"--path", "--json"}).path, "--json");
}

TEST(CommandLine, StopsAtTheFirstFault) {
    const struct {
        std::vector<std::string> args;
        Kind kind;
        const char* text;
        bool help;
    } cases[] = {
        {{"--bogus"}, Kind::kUnknown, "unknown argument \"--bogus\"", false},
        {{"-x"}, Kind::kUnknown, "unknown argument \"-x\"", false},
        {{"--json=1"}, Kind::kUnknown, "unknown argument \"--json=1\"", false},
        {{"--path", "a", "--path=b"}, Kind::kTwice, "--path is given twice", false},
        {{"--versioned", "--versioned"}, Kind::kTwice, "--versioned is given twice", false},
        {{"--path"}, Kind::kNoValue, "--path needs a value", false},
        {{"--path="}, Kind::kNoValue, "--path needs a value", false},
        {{"--name"}, Kind::kNoValue, "--name needs a value", false},
        {{"a", "b"}, Kind::kExtraOperand, "unknown argument \"b\"", false},
        {{"--seconds", "0"}, Kind::kRefused, "--seconds takes 1 or more", false},
        // The first fault on the line is the one reported, whatever follows.
        {{"--seconds=0", "--bogus"}, Kind::kRefused, "--seconds takes 1 or more", false},
        {{"--bogus", "--seconds=0"}, Kind::kUnknown, "unknown argument \"--bogus\"", false},
        // Help counts where it comes before the fault, so that a command can
        // show it then; after the fault it is never read.
        {{"-h", "--bogus"}, Kind::kUnknown, "unknown argument \"--bogus\"", true},
        {{"--bogus", "--help"}, Kind::kUnknown, "unknown argument \"--bogus\"", false},
    };
    for (const auto& c : cases) {
        const Reading r = Read(c.args);
        EXPECT_EQ(r.fault.kind, c.kind) << c.args[0];
        EXPECT_EQ(FaultText(r.fault), c.text) << c.args[0];
        EXPECT_EQ(r.help, c.help) << c.args[0];
    }
}

TEST(CommandLine, WithoutRoomForOperandsAWordIsUnknown) {
    std::string path;
    bool help = false;
    CommandLineRules rules;
    rules.options = {OptionRule::Value("--path", path)};
    const ArgumentFault fault = ReadArguments({"--path", "p", "extra"}, rules, help);
    EXPECT_EQ(fault.kind, Kind::kUnknown);
    EXPECT_EQ(FaultText(fault), "unknown argument \"extra\"");
}

}  // namespace
}  // namespace kuvaro::tools
