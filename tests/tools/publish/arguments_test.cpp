/*
 * Feeds whole command lines to ParsePublishArguments and checks the ParsedArguments that come
 * back: the values in `arguments` where `error` is empty, or a part of the text in `error` where
 * the line is refused. Parsing is tested apart from publishing, so the folders and files named
 * need not exist. The accepted lines come first, then a table of refusals that mixes faults in a
 * single option with options that do not fit together.
 */
#include "publish/arguments.h"

#include <gtest/gtest.h>

namespace kuvaro::publish {
namespace {

TEST(PublishArguments, ReadsBothOptionForms) {
    // The first option takes its value from the next argument and the other two carry theirs after
    // "=", so one line may mix both forms.
    const ParsedArguments parsed = ParsePublishArguments(
        {"--source", "rel", "--webroot=www", "--base-url=http://h/a=b/"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_FALSE(parsed.arguments.help);
    EXPECT_EQ(parsed.arguments.sourceFolder, "rel");
    EXPECT_EQ(parsed.arguments.webRoot, "www");
    EXPECT_EQ(parsed.arguments.baseAddress, "http://h/a=b/");  // only the first "=" splits
    EXPECT_FALSE(parsed.arguments.hasMessage);
}

TEST(PublishArguments, MessageModes) {
    // The text is a single argument, so its blanks and the "--" inside it belong to the value.
    ParsedArguments parsed = ParsePublishArguments({"--webroot", "www", "--message", "Closed -- back at 18:00"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.arguments.hasMessage);
    EXPECT_EQ(parsed.arguments.message, "Closed -- back at 18:00");

    parsed = ParsePublishArguments({"--webroot", "www", "--message="});
    ASSERT_EQ(parsed.error, "");  // refused by the publisher, which says why
    // With an empty text, this flag is what still shows that a message was asked for.
    EXPECT_TRUE(parsed.arguments.hasMessage);

    parsed = ParsePublishArguments({"--webroot", "www", "--message-file", "notice.txt"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.arguments.messageFile, "notice.txt");
}

TEST(PublishArguments, HelpWinsOverEverythingElse) {
    EXPECT_TRUE(ParsePublishArguments({"--help"}).arguments.help);
    // Without -h this line would be refused with "give one of", as the table below shows for the
    // same two arguments.
    const ParsedArguments parsed = ParsePublishArguments({"--webroot", "www", "-h"});
    EXPECT_TRUE(parsed.arguments.help);
    EXPECT_EQ(parsed.error, "");
    EXPECT_NE(std::string(UsageText()).find("Exit codes:"), std::string::npos);
}

TEST(PublishArguments, RefusesBadCommandLines) {
    // Where a line has several faults, its row also fixes which one is reported: the empty line
    // lacks both a web root and something to publish, and the web root is named.
    const struct {
        std::vector<std::string> args;
        const char* errorPart;
    } cases[] = {
        {{}, "--webroot is required"},
        {{"--webroot", "www"}, "give one of"},
        {{"--source", "rel", "--base-url", "http://h/"}, "--webroot is required"},
        {{"--webroot", "www", "--base-url", "http://h/"}, "needs --source"},
        {{"--webroot", "www", "--source", "rel", "--message", "hi"}, "only used with --base-url"},
        {{"--webroot", "www", "--source", "rel", "--base-url", "http://h/", "--message", "hi"}, "exclude each other"},
        {{"--webroot", "www", "--message", "a", "--message-file", "f"}, "exclude each other"},
        {{"--webroot", "www", "--webroot", "www2", "--message", "hi"}, "--webroot is given twice"},
        {{"--webroot"}, "--webroot needs a value"},
        {{"--webroot=", "--message", "hi"}, "--webroot needs a value"},
        {{"--webroot", "www", "--message"}, "--message needs a value"},
        {{"--webroot", "www", "--bogus", "x"}, "unknown argument \"--bogus\""},
        {{"www"}, "unknown argument \"www\""},
        {{"--webroot", "www", "--message", "hi", "--versioned"}, "--versioned is only used with --base-url"},
        {{"--versioned", "--webroot", "www", "--source", "rel", "--base-url", "http://h/", "--versioned"},
         "--versioned is given twice"},
        {{"--webroot", "www", "--message", "hi", "--launcher", "kuvaro-launcher.exe"},
         "--launcher and --no-launcher are only used with --base-url"},
        {{"--webroot", "www", "--message", "hi", "--no-launcher"},
         "--launcher and --no-launcher are only used with --base-url"},
        {{"--webroot", "www", "--source", "rel", "--base-url", "http://h/", "--launcher"}, "--launcher needs a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const std::string error = ParsePublishArguments(c.args).error;
        // An accepted line fails here too, because its empty error contains none of these parts.
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace kuvaro::publish
