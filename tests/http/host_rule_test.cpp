#include "http/host_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace kuvaro {
namespace {

TEST(HostRule, NamesAndAddressesApart) {
    const struct {
        const char* host;
        HostForm form;
    } cases[] = {
        {"kuvaro.q-orb.jp", HostForm::kName},
        {"Localhost", HostForm::kName},
        {"a1.2.3.4", HostForm::kName},
        {"127.0.0.1", HostForm::kDottedIpv4},
        {"0.0.0.0", HostForm::kDottedIpv4},
        {"255.255.255.255", HostForm::kDottedIpv4},
        // The system reads these parts as octal: 8.0.0.1, 1.2.3.0.
        {"010.0.0.1", HostForm::kLeadingZeroIpv4},
        {"1.2.3.00", HostForm::kLeadingZeroIpv4},
        // Never looked up, and no address an operator should publish.
        {"1example.com", HostForm::kUnreadable},
        {"-h", HostForm::kUnreadable},
        {"", HostForm::kUnreadable},
        {"1.2.3", HostForm::kUnreadable},
        {"1.2.3.4.5", HostForm::kUnreadable},
        {"1.2.3.4.", HostForm::kUnreadable},
        {"256.1.1.1", HostForm::kUnreadable},
        {"1234.1.1.1", HostForm::kUnreadable},
        {"0x7f.0.0.1", HostForm::kUnreadable},
        {"[::1]", HostForm::kIpv6Literal},
        {"[fd00:db8::1]", HostForm::kIpv6Literal},
        // A bracket holds an IPv6 address or nothing that can be reached.
        {"[127.0.0.1]", HostForm::kUnreadable},
        {"[localhost]", HostForm::kUnreadable},
        {"::1", HostForm::kUnreadable},
        {"[::1", HostForm::kUnreadable},
    };
    for (const auto& c : cases) EXPECT_EQ(HostFormOf(c.host), c.form) << c.host;
}

// Two hex digits per byte, in network order.
std::string Hex(const Ipv6Bytes& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

TEST(HostRule, ReadsIpv6AddressesInEveryTextForm) {
    const struct {
        const char* host;
        const char* bytes;
    } cases[] = {
        {"[::1]", "00000000000000000000000000000001"},
        {"[::]", "00000000000000000000000000000000"},
        {"[1::]", "00010000000000000000000000000000"},
        {"[fd00:db8::1]", "fd000db8000000000000000000000001"},
        {"[FD00:0DB8:0:0:0:0:0:00aB]", "fd000db80000000000000000000000ab"},
        {"[1:2:3:4:5:6:7:8]", "00010002000300040005000600070008"},
        {"[1:2:3::6:7:8]", "00010002000300000000000600070008"},
        {"[1::8]", "00010000000000000000000000000008"},
        // The last 32 bits may be an IPv4 address, with or without a gap.
        {"[::ffff:127.0.0.1]", "00000000000000000000ffff7f000001"},
        {"[1:2:3:4:5:6:1.2.3.4]", "00010002000300040005000601020304"},
    };
    for (const auto& c : cases) {
        Ipv6Bytes bytes{};
        ASSERT_TRUE(ReadIpv6Literal(c.host, bytes)) << c.host;
        EXPECT_EQ(Hex(bytes), c.bytes) << c.host;
    }
}

TEST(HostRule, RefusesWhatNoIpv6AddressReads) {
    for (const char* host : {
             "[]", "[:]", "[:::]", "[1:::2]", "[1::2::3]", "[:1]", "[1:]", "[::1:]",
             "[1:2:3:4:5:6:7]",         // seven groups and no gap
             "[1:2:3:4:5:6:7:8:9]",     // nine
             "[1::2:3:4:5:6:7:8]",      // a gap that stands for no group
             "[12345::1]", "[g::1]", "[::1 ]", "[ ::1]",
             "[::1%25eth0]", "[fe80::1%eth0]",  // zones
             "[1.2.3.4::]", "[::1.2.3]", "[::01.2.3.4]", "[::256.1.1.1]",
             "[1:2:3:4:5:6:7:1.2.3.4]",  // the address takes two groups
             "::1", "[::1", "::1]", "[[::1]]", "",
         }) {
        Ipv6Bytes bytes{};
        bytes[0] = 0xAA;
        EXPECT_FALSE(ReadIpv6Literal(host, bytes)) << host;
        EXPECT_EQ(bytes[0], 0xAA) << host;
    }
}

TEST(HostRule, BracketsComeOffIpv6AddressesOnly) {
    EXPECT_EQ(HostWithoutBrackets("[::1]"), "::1");
    EXPECT_EQ(HostWithoutBrackets("[fd00:db8::1]"), "fd00:db8::1");
    EXPECT_EQ(HostWithoutBrackets("localhost"), "localhost");
    EXPECT_EQ(HostWithoutBrackets("[localhost]"), "[localhost]");
}

}  // namespace
}  // namespace kuvaro
