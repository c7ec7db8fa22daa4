#include "common/shown_name.h"

#include <gtest/gtest.h>

namespace kuvaro::tools {
namespace {

namespace fs = std::filesystem;

TEST(ShownPath, EscapesEveryNameBelowTheWebRootAndNothingOfTheWebRoot) {
    const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
    const struct {
        const char* label;
        fs::path webRoot;
        fs::path path;
        std::string shown;
    } cases[] = {
        {"an ordinary name", "www", fs::path("www") / "client" / "kuvaro.exe.gz.tmp-0badc0de",
         "www" + sep + "client" + sep + "kuvaro.exe.gz.tmp-0badc0de"},
        // A terminal's title and screen, and a line of output of its own.
        {"escape sequences and a line end", "www",
         fs::path("www") / "\x1b]0;owned\x07" / "x\x1b[2J\r\nremoved: everything.tmp-0badc0de",
         "www" + sep + "\\x1b]0;owned\\x07" + sep + "x\\x1b[2J\\x0d\\x0aremoved: everything.tmp-0badc0de"},
        {"the web root with a final separator", "www/", fs::path("www/") / "\x7f", "www/\\x7f"},
        {"not below the web root", "www", fs::path("elsewhere") / "\t", "elsewhere" + sep + "\\x09"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ShownPath(c.webRoot, c.path), c.shown);
    }
#ifndef _WIN32
    // Names are bytes here: a backslash is a name's own and says so, and
    // bytes above ASCII (UTF-8) stay as they are.
    EXPECT_EQ(ShownPath("www", fs::path("www") / "a\\x1b"), "www/a\\x5cx1b");
    EXPECT_EQ(ShownPath("www", fs::path("www") / "\xe3\x81\x82"), "www/\xe3\x81\x82");
#endif
}

}  // namespace
}  // namespace kuvaro::tools
