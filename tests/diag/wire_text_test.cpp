// Texts from the wire as the log and the trace hold them.
#include "diag/wire_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kuvaro {
namespace {

using namespace std::string_literals;

TEST(WireText, WritesEveryControlByteAndTheBackslashAsAnEscape) {
    struct Case {
        std::string wire;
        std::string logged;
    };
    const Case cases[] = {
        {"br", "br"},
        {"", ""},
        // A bare LF or CR would start a line of the server's own.
        {"br\n2027-01-01 00:00:00.000 forged", "br\\x0a2027-01-01 00:00:00.000 forged"},
        {"a\rb", "a\\x0db"},
        {"\r\n", "\\x0d\\x0a"},
        {"tab\there", "tab\\x09here"},
        {"nul\0end"s, "nul\\x00end"},
        {"\x1b[2Jansi", "\\x1b[2Jansi"},
        {"del\x7f", "del\\x7f"},
        // Written out by the server, the escape itself is not mistaken for one.
        {"\\x0a", "\\x5cx0a"},
        // Bytes beyond ASCII (a Shift_JIS or UTF-8 text) are no control bytes.
        {"\x83\x4e\xe3\x81\x82 ~", "\x83\x4e\xe3\x81\x82 ~"},
    };
    for (const Case& c : cases) EXPECT_EQ(LoggedWireText(c.wire), c.logged) << c.logged;
}

TEST(WireText, LeavesTheQueryAndFragmentOutOfAUrl) {
    struct Case {
        const char* url;
        const char* logged;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/1/resinfo-release1.txt", "http://127.0.0.1:8080/1/resinfo-release1.txt"},
        {"http://cdn.example/files/kuvaro.exe.gz?token=s3cr3t&expires=9", "http://cdn.example/files/kuvaro.exe.gz?"},
        {"http://cdn.example/a?", "http://cdn.example/a?"},
        {"http://cdn.example/a#part?x=1", "http://cdn.example/a"},
        {"http://cdn.example/a?x=1#part", "http://cdn.example/a?"},
        {"http://cdn.example/a\nforged?token=s3cr3t", "http://cdn.example/a\\x0aforged?"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(LoggedUrl(c.url), c.logged) << c.url;
}

TEST(WireText, LeavesTheUserInformationOutOfAUrl) {
    struct Case {
        const char* url;
        const char* logged;
    };
    const Case cases[] = {
        {"http://user:s3cr3t@proxy.example/wpad.dat", "http://proxy.example/wpad.dat"},
        {"http://user@host:8080/a", "http://host:8080/a"},
        {"https://a@b:p@ss@[::1]:443/x", "https://[::1]:443/x"},  // the last '@' ends it
        {"http://u:p@host", "http://host"},
        {"http://u:p@host?token=1", "http://host?"},
        {"http://host/mail@example/a", "http://host/mail@example/a"},  // in the path: kept
        {"http://host/a?who=u@p", "http://host/a?"},
        {"user:pw@host/a", "user:pw@host/a"},  // no "://": not taken apart
        {"http://u\n:p@host/", "http://host/"},
    };
    for (const Case& c : cases) EXPECT_EQ(LoggedUrl(c.url), c.logged) << c.url;
}

}  // namespace
}  // namespace kuvaro
